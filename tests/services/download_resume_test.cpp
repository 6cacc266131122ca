// A download that the network cuts: tried again, the rest fetched where the server allows it,
// else started over; the archive whole and each check seeing its bytes once, in order. Servers of
// the test's own behind a proxy that cuts where the test says.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/sha256.h"
#include "services/cutting_proxy.h"
#include "services/download_resume.h"
#include "services/firmware_download.h"
#include "services/loopback_http_server.h"
#include "services/range_file_server.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Cut = test::CuttingProxy::Cut;
using Behaviour = test::RangeFileServer::Behaviour;

std::string archive_bytes(std::size_t size, unsigned seed) {
  std::mt19937 pick(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(pick());
  return bytes;
}

std::string sha256_of(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

const std::string kBody = archive_bytes(1536 * 1024 + 7, 1);
const std::uint64_t kSize = kBody.size();
const std::vector<std::uint64_t> kAt30_60_90{kSize * 3 / 10, kSize * 6 / 10, kSize * 9 / 10};

std::vector<std::chrono::milliseconds> first_waits(std::size_t count) {
  const std::vector<std::chrono::milliseconds> all{5s, 15s, 30s};
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(ResumeRules, TheWholeAnswerSaysWhetherTheRestCanBeAskedFor) {
  struct Case {
    const char* accept_ranges;
    const char* etag;
    const char* last_modified;
    std::optional<std::uint64_t> length;
    std::string validator;  // empty: not resumable
  };
  const char* date = "Tue, 01 Jul 2025 10:00:00 GMT";
  const Case cases[] = {
      {"bytes", "\"a\"", date, 100, "\"a\""},
      {"Bytes", "", date, 100, date},
      {"none, bytes", "\"a\"", "", 100, "\"a\""},
      {"none", "\"a\"", date, 100, ""},
      {"", "\"a\"", date, 100, ""},
      {"bytesx", "\"a\"", "", 100, ""},
      {"bytes", "W/\"a\"", date, 100, ""},  // a weak tag: not even by its date
      {"bytes", "", "", 100, ""},
      {"bytes", "\"a\"", date, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const HttpAnswerHead head{200, c.length, c.accept_ranges, c.etag, c.last_modified, ""};
    const ResumeBase base = resume_base(head);
    EXPECT_EQ(base.resumable() ? base.validator() : "", c.validator) << c.accept_ranges << " " << c.etag;
  }
}

TEST(ResumeRules, OnlyA206ForTheRestOfTheSameFileIsTakenAsTheRest) {
  const ResumeBase base = resume_base({200, 100, "bytes", "\"a\"", "", ""});
  const auto answer = [](std::string range, std::optional<std::uint64_t> length, std::string etag = "\"a\"") {
    return HttpAnswerHead{206, length, "bytes", std::move(etag), "", std::move(range)};
  };
  EXPECT_TRUE(is_rest_of_body(answer("bytes 40-99/100", 60), 40, base));
  EXPECT_TRUE(is_rest_of_body(answer("bytes 40-99/100", 60, ""), 40, base));
  const std::pair<const char*, HttpAnswerHead> refused[] = {
      {"another start", answer("bytes 39-99/100", 61)},
      {"another start, the length asked for", answer("bytes 39-99/100", 60)},
      {"a shorter range", answer("bytes 40-98/100", 59)},
      {"another total", answer("bytes 40-100/101", 61)},
      {"an unknown total", answer("bytes 40-99/*", 60)},
      {"no length", answer("bytes 40-99/100", std::nullopt)},
      {"another length", answer("bytes 40-99/100", 59)},
      {"another ETag", answer("bytes 40-99/100", 60, "\"b\"")},
      {"a 200", {200, 60, "bytes", "\"a\"", "", "bytes 40-99/100"}},
  };
  for (const auto& [name, head] : refused) EXPECT_FALSE(is_rest_of_body(head, 40, base)) << name;
  EXPECT_FALSE(is_rest_of_body(answer("bytes 40-99/100", 60), 40, resume_base({200, 100, "none", "\"a\"", "", ""})));
  const ResumeBase dated = resume_base({200, 100, "bytes", "", "Mon", ""});
  EXPECT_TRUE(is_rest_of_body({206, 60, "", "", "Mon", "bytes 40-99/100"}, 40, dated));
  EXPECT_FALSE(is_rest_of_body({206, 60, "", "", "Tue", "bytes 40-99/100"}, 40, dated));
}

TEST(ResumeRules, AContentRangeIsReadStrictly) {
  ASSERT_TRUE(parse_content_range("bytes 40-99/100"));
  EXPECT_EQ(parse_content_range("bytes 40-99/100")->first, 40u);
  EXPECT_EQ(parse_content_range("Bytes 0-0/1")->length, 1u);
  for (const char* wrong : {"bytes 40-99/*", "bytes */100", "bytes 50-40/100", "bytes 0-100/100", "bytes  0-9/10",
                            "bytes 0-9/10 ", "bytes +0-9/10", "items 0-9/10", "bytes 0-9/99999999999999999999999", ""})
    EXPECT_FALSE(parse_content_range(wrong)) << wrong;
}

class DownloadResume : public ::testing::Test {
 protected:
  void SetUp() override {
    origin = test::scratch_folder("qfu-resume-");
    archive = origin / "firmware.zip";
    std::ofstream(archive, std::ios::binary) << "the old archive";
    limits.wait_before_retry = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
  }
  void TearDown() override { fs::remove_all(origin); }

  std::string archive_text() const {
    std::ifstream in(archive, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> origin_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(origin)) names.push_back(e.path().filename().string());
    return names;
  }
  // A check that notes what it sees, as the signature's check would hash it.
  BodyCheck noting_check() {
    seen.clear();
    wholes = 0;
    return {[this](std::string_view piece) { seen.append(piece); }, [this] { ++wholes; }};
  }

  fs::path origin, archive;
  DownloadLimits limits;
  std::vector<std::chrono::milliseconds> waits;
  std::string seen;
  int wholes = 0;
};

// The library's text for a reset connection. Under Wine the proxy's reset reaches the client as
// an early close.
bool is_reset_text(const std::string& text) {
#ifdef _WIN32
  if (text.starts_with("transfer closed with ")) return true;
#endif
  return text.starts_with("Recv failure: ");
}

bool asks_for_range(const std::string& request) { return request.find("\r\nRange: bytes=") != std::string::npos; }

// Cut at 30 %, 60 % and 90 % (or where the case says): the archive arrives whole, and the answers
// show whether the rest was fetched or the body started over.
TEST_F(DownloadResume, ACutDownloadArrivesWholeResumedWhereTheServerAllowsItElseStartedOver) {
  const std::string date = "Tue, 01 Jul 2025 10:00:00 GMT";
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::vector<int> statuses;          // the answers, in order
    std::vector<std::string> if_range;  // of each request after the first; "": it asks for all
    std::size_t cuts = 3;
    std::vector<std::uint64_t> at = kAt30_60_90;
  };
  auto behaviour = [](auto change) {
    Behaviour b;
    b.bodies = {kBody};
    change(b);
    return b;
  };
  const auto etag_at_each = [](int answer) { return "\"v" + std::to_string(answer) + "\""; };
  const auto no_etag = [](int) { return std::string(); };
  const std::vector<std::string> v1(3, "\"v1\""), whole(3, "");
  const std::vector<Case> cases{
      {"ranges and an ETag", behaviour([](Behaviour&) {}), {200, 206, 206, 206}, v1},
      {"ranges and Last-Modified", behaviour([&](Behaviour& b) {
         b.etag = no_etag;
         b.last_modified = date;
       }),
       {200, 206, 206, 206}, {date, date, date}},
      {"no Accept-Ranges", behaviour([](Behaviour& b) { b.takes_ranges = false; }), {200, 200, 200, 200}, whole},
      {"no validator", behaviour([&](Behaviour& b) { b.etag = no_etag; }), {200, 200, 200, 200}, whole},
      {"a weak ETag", behaviour([](Behaviour& b) { b.etag = [](int) { return std::string("W/\"v1\""); }; }),
       {200, 200, 200, 200}, whole},
      {"an ETag new at each answer", behaviour([&](Behaviour& b) { b.etag = etag_at_each; }), {200, 200, 200, 200},
       {"\"v0\"", "\"v1\"", "\"v2\""}},
      // Started over, cut short of the bytes that the check has seen, then resumed across them.
      {"an ETag new once", behaviour([](Behaviour& b) { b.etag = [](int a) { return a == 0 ? "\"v0\"" : "\"v1\""; }; }),
       {200, 200, 206, 206}, {"\"v0\"", "\"v1\"", "\"v1\""}, 3, {kSize * 6 / 10, kSize * 3 / 10, kSize * 9 / 10}},
      // A wrong answer to a range is left at its head, and the next request asks for all.
      {"a Content-Range elsewhere", behaviour([](Behaviour& b) { b.range_shift = -100; }), {200, 206, 200, 206, 200},
       {"\"v1\"", "", "\"v1\"", ""}, 2},
      {"a Content-Range of another total", behaviour([](Behaviour& b) { b.total_shift = 1; }),
       {200, 206, 200, 206, 200}, {"\"v1\"", "", "\"v1\"", ""}, 2},
      {"a 206 of another ETag", behaviour([&](Behaviour& b) {
         b.etag = etag_at_each;
         b.checks_if_range = false;
       }),
       {200, 206, 200, 206, 200}, {"\"v0\"", "", "\"v2\"", ""}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    test::RangeFileServer server(c.behaviour);
    test::CuttingProxy proxy(server.port(), {Cut::reset, c.at, std::nullopt});
    const BodyCheck check = noting_check();
    const ArchiveSource source{proxy.url(), kSize, sha256_of(kBody), std::nullopt};
    ASSERT_EQ(download_archive(source, archive, limits, check), 200);
    EXPECT_TRUE(archive_text() == kBody);
    EXPECT_TRUE(seen == kBody) << "the check saw " << seen.size() << " bytes";
    EXPECT_EQ(wholes, 1);
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
    EXPECT_EQ(proxy.statuses(), c.statuses);
    EXPECT_EQ(waits, first_waits(c.cuts));
    const std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(requests.size(), c.if_range.size() + 1);
    for (std::size_t k = 1; k < requests.size(); ++k) {
      const std::string& tag = c.if_range[k - 1];
      EXPECT_EQ(asks_for_range(requests[k]), !tag.empty()) << requests[k];
      if (!tag.empty()) {
        EXPECT_NE(requests[k].find("\r\nIf-Range: " + tag + "\r\n"), std::string::npos) << requests[k];
      }
    }
    if (c.statuses == std::vector<int>{200, 206, 206, 206}) {
#ifndef _WIN32  // where the proxy can deliver all before a reset
      EXPECT_LE(proxy.body_bytes(), kSize * 11 / 10) << "only the rest was fetched";
#endif
    } else if (std::count(c.statuses.begin(), c.statuses.end(), 200) == 4) {
      EXPECT_GT(proxy.body_bytes(), kSize * 25 / 10) << "each attempt started over";
    }
  }
}

// A server whose answers are always cut: four attempts, the waits between them growing, then the
// last cut's reason; the earlier archive stays and no temporary file does.
TEST_F(DownloadResume, AlwaysCutFailsAfterTheLastAttemptWithItsReason) {
  constexpr std::uint64_t every = 100 * 1024;
  struct Case {
    Cut how;
    std::string failure;  // the whole text, or its start; empty: a reset's
  };
  const Case cases[] = {
      {Cut::reset, ""},
      // Each attempt fetched the next 100 KiB: the last one closed with the rest outstanding.
      {Cut::close, "transfer closed with " + std::to_string(kSize - 4 * every) + " bytes remaining to read"},
      // The library's speed is an average over seconds: a high limit notices a stall soon.
      {Cut::stall, "Operation too slow. Less than 1048576 bytes/sec transferred the last 1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.empty() ? "a reset" : c.failure);
    waits.clear();
    limits.http.low_speed_time = 1s;
    limits.http.low_speed_bytes = c.how == Cut::stall ? 1024 * 1024 : 1;
    Behaviour behaviour;
    behaviour.bodies = {kBody};
    test::RangeFileServer server(behaviour);
    test::CuttingProxy proxy(server.port(), {c.how, {}, every});
    const std::string text =
        test::failure_text([&] { download_archive({proxy.url(), kSize, sha256_of(kBody), std::nullopt}, archive, limits); });
    EXPECT_TRUE(c.failure.empty() ? is_reset_text(text) : text.starts_with(c.failure)) << text;
    EXPECT_EQ(proxy.connections(), kDownloadAttempts);
    EXPECT_EQ(proxy.statuses(), (std::vector<int>{200, 206, 206, 206}));
    EXPECT_EQ(waits, first_waits(3));
    EXPECT_TRUE(archive_text() == "the old archive");
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
  }
}

// Only a cut is tried again: an error status, a refusal of the body, a server that is not there.
TEST_F(DownloadResume, OtherFailuresAreNotTriedAgain) {
  using Server = test::LoopbackHttpServer;
  const std::string body = "PK not what the catalogue says";
  struct Case {
    const char* name;
    long status;  // 0: a failure
    ArchiveSource source;
    BodyCheck check;
  };
  Server not_found(Server::fixed(404, "")), failing(Server::fixed(500, "down")), unasked(Server::fixed(206, "part")),
      served(Server::fixed(200, body));
  unsigned short nobody;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor free(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    nobody = free.local_endpoint().port();
  }
  const Case cases[] = {
      {"404", 404, {not_found.url(), {}, {}, {}}, {}},
      {"500", 500, {failing.url(), {}, {}, {}}, {}},
      {"a 206 to a request for all", 206, {unasked.url(), {}, {}, {}}, {}},
      {"the sha256 differs", 0, {served.url(), {}, std::string(64, '0'), {}}, {}},
      {"the size differs", 0, {served.url(), body.size() - 1, {}, {}}, {}},
      {"the check refuses", 0, {served.url(), {}, {}, {}}, {[](std::string_view) { throw Failure("refused"); }, {}}},
      {"nobody listens", 0, {"http://127.0.0.1:" + std::to_string(nobody) + "/f.zip", {}, {}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    if (c.status) {
      EXPECT_EQ(download_archive(c.source, archive, limits, c.check), c.status);
    } else {
      EXPECT_NE(test::failure_text([&] { download_archive(c.source, archive, limits, c.check); }), "(no failure)");
    }
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(archive_text() == "the old archive");
  }
  EXPECT_EQ(not_found.connections() + failing.connections() + unasked.connections(), 3);
  EXPECT_EQ(served.connections(), 3);
}

// The file changes on the server between two attempts. Without a check that has seen its first
// bytes the new one is taken whole; a check cannot see bytes twice, so with one the download
// fails with the cut's text rather than hand it a body that does not begin with what it saw.
TEST_F(DownloadResume, AFileThatChangesBetweenAttemptsIsTakenWholeOrRefused) {
  std::string changed = kBody;
  changed[1000] ^= 0x55;
  const std::string shorter = kBody.substr(0, kSize / 5);  // the check has seen more
  struct Case {
    const char* name;
    std::string now;  // what the server holds after the first answer
    bool checked;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"changed", changed, false, {200, 200, 206, 206}},
      {"changed, with a check", changed, true, {200, 200}},
      {"shorter", shorter, false, {200, 200}},
      {"shorter, with a check", shorter, true, {200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << "the old archive";
    Behaviour behaviour;
    behaviour.bodies = {kBody, c.now};
    behaviour.etag = [](int answer) { return answer == 0 ? "\"old\"" : "\"new\""; };
    test::RangeFileServer server(behaviour);
    // Closed early, which delivers all that was sent first wherever the test runs.
    test::CuttingProxy proxy(server.port(), {Cut::close, kAt30_60_90, std::nullopt});
    const ArchiveSource source{proxy.url(), std::nullopt, std::nullopt, std::nullopt};
    if (!c.checked) {
      EXPECT_EQ(download_archive(source, archive, limits), 200);
      EXPECT_TRUE(archive_text() == c.now);
    } else {
      const std::string text = test::failure_text([&] { download_archive(source, archive, limits, noting_check()); });
      EXPECT_EQ(text, "transfer closed with " + std::to_string(kSize - kAt30_60_90[0]) + " bytes remaining to read");
      EXPECT_TRUE(archive_text() == "the old archive");
      EXPECT_TRUE(seen == kBody.substr(0, seen.size())) << "the check saw only the first file";
    }
    EXPECT_EQ(proxy.statuses(), c.statuses);
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
  }
}

}  // namespace
}  // namespace qfu
