// A cut download against nginx, which serves ranges as web servers do, behind the proxy that
// resets the connection at 30 %, 60 % and 90 % of the archive.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "services/cutting_proxy.h"
#include "services/firmware_download.h"
#include "services/loopback_nginx.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The value of `name` in a request, or "".
std::string header(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return request.substr(start, request.find("\r\n", start) - start);
}

TEST(DownloadResumeNginx, ACutDownloadArrivesWholeResumedOrStartedOverAsNginxAnswers) {
  std::mt19937 pick(7);
  std::string body(1900 * 1024 + 3, '\0');
  for (char& c : body) c = static_cast<char>(pick());
  Sha256 sum;
  sum.update(body);
  const std::string digest = sum.hex_digest();
  const std::uint64_t size = body.size();

  struct Case {
    const char* name;
    std::string server_lines;
    bool touched;  // the file's time changes before each later attempt, and with it its ETag
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"ranges", "", false, {200, 206, 206, 206}},
      {"no ranges", "max_ranges 0;", false, {200, 200, 200, 200}},
      {"a new ETag at each attempt", "", true, {200, 200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackNginx nginx(c.server_lines);
    const fs::path served = nginx.root() / "f.zip";
    std::ofstream(served, std::ios::binary) << body;
    test::CuttingProxy proxy(nginx.port(), {test::CuttingProxy::Cut::reset, {size * 3 / 10, size * 6 / 10, size * 9 / 10}, {}});
    if (c.touched)
      proxy.before_each([&](int connection) { fs::last_write_time(served, fs::last_write_time(served) + 1h * connection); });
    const fs::path origin = test::scratch_folder("qfu-resume-nginx-");
    DownloadLimits limits;
    limits.wait_before_retry = [](std::chrono::milliseconds) {};
    std::string seen;
    const BodyCheck check{[&](std::string_view piece) { seen.append(piece); }, {}};

    EXPECT_EQ(download_archive({proxy.url(), size, digest, std::nullopt}, origin / "firmware.zip", limits, check), 200);
    EXPECT_TRUE(read(origin / "firmware.zip") == body);
    EXPECT_TRUE(seen == body) << "the check saw " << seen.size() << " bytes";
    EXPECT_EQ(proxy.statuses(), c.statuses);
    const std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 4u);
    if (c.statuses[1] == 206) {
      EXPECT_LE(proxy.body_bytes(), size * 11 / 10) << "only the rest was fetched";
      for (std::size_t k = 1; k < requests.size(); ++k) {
        EXPECT_NE(header(requests[k], "Range"), "") << requests[k];
        EXPECT_EQ(header(requests[k], "If-Range"), header(requests[1], "If-Range"));
      }
      EXPECT_TRUE(header(requests[1], "If-Range").starts_with('"')) << "nginx's ETag, not its date";
    } else {
      EXPECT_GT(proxy.body_bytes(), size * 25 / 10) << "each attempt started over";
    }
    if (c.touched) {
      for (std::size_t k = 2; k < requests.size(); ++k)
        EXPECT_NE(header(requests[k], "If-Range"), header(requests[k - 1], "If-Range")) << "each answer's own ETag";
    }
    fs::remove_all(origin);
  }
}

}  // namespace
}  // namespace qfu
