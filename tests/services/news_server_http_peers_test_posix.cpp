// The news server's file answers against real peers: nginx answers the same requests for the
// same file alike, and curl and wget resume a cut download from it.
//
// Where the two differ on purpose, the server keeps to the HTTP rules rather than to nginx, and
// those requests are left out here (news_server_http_test.cpp has them): several ranges are
// answered with the whole file, not a multipart body; a malformed range is ignored (the whole
// file) rather than answered 416; If-Modified-Since later than the file's time gives 304 (nginx
// asks for the exact time); and a matching If-None-Match gives 304 whatever If-Modified-Since
// says (nginx looks at both).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "news_server.h"
#include "services/loopback_nginx.h"
#include "services/raw_http_client.h"
#include "support/test_helpers.h"
#include "support/tool_process.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using test::get_request;
using test::RawHttpClient;

using test::seeded_bytes;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `lines` with "{etag}" and "{modified}" replaced by the values that `address` gave the file.
std::string with_validators(std::string lines, const std::string& address) {
  RawHttpClient client(address);
  client.send(get_request("/a.zip", "", "HEAD"));
  const auto head = client.read(true);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{etag}", std::string(head[http::field::etag])},
                                    {"{modified}", std::string(head[http::field::last_modified])}})
    for (auto at = lines.find(name); at != std::string::npos; at = lines.find(name)) lines.replace(at, name.size(), value);
  return lines;
}

TEST(NewsServerPeersTest, RangesAndValidatorsAreAnsweredAsNginxAnswersThem) {
  const std::string body = seeded_bytes(1000, 3);
  test::LoopbackNginx nginx;
  std::ofstream(nginx.root() / "a.zip", std::ios::binary) << body;
  const fs::path folder = test::scratch_folder("qfu-peers-");
  std::ofstream(folder / "a.zip", std::ios::binary) << body;
  NewsServer server({.archives = folder});
  server.start();
  const std::string ours = server.ws_server(), theirs = "127.0.0.1:" + std::to_string(nginx.port());

  for (const std::string lines : {"", "Range: bytes=0-9\r\n", "Range: bytes=990-\r\n", "Range: bytes=-10\r\n",
                                  "Range: bytes=995-5000\r\n", "Range: bytes=-5000\r\n", "Range: bytes=1000-\r\n",
                                  "Range: bytes=-0\r\n", "Range: items=0-9\r\n",
                                  "Range: bytes=10-20\r\nIf-Range: {etag}\r\n", "Range: bytes=10-20\r\nIf-Range: \"x\"\r\n",
                                  "Range: bytes=10-20\r\nIf-Range: W/{etag}\r\n", "Range: bytes=10-20\r\nIf-Range: {modified}\r\n",
                                  "If-None-Match: {etag}\r\n", "If-None-Match: \"x\"\r\n", "If-None-Match: *\r\n",
                                  "If-None-Match: \"x\", W/{etag}\r\n", "If-Modified-Since: {modified}\r\n",
                                  "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n", "If-Modified-Since: junk\r\n",
                                  "If-None-Match: \"x\"\r\nIf-Modified-Since: {modified}\r\n",
                                  "If-None-Match: {etag}\r\nRange: bytes=0-9\r\n"}) {
    SCOPED_TRACE(lines);
    for (const char* method : {"GET", "HEAD"}) {
      const bool head = std::string(method) == "HEAD";
      RawHttpClient a(ours), b(theirs);
      a.send(get_request("/a.zip", with_validators(lines, ours), method));
      b.send(get_request("/a.zip", with_validators(lines, theirs), method));
      const auto mine = a.read(head), nginxs = b.read(head);
      EXPECT_EQ(mine.result_int(), nginxs.result_int()) << method;
      EXPECT_EQ(mine[http::field::content_range], nginxs[http::field::content_range]) << method;
      if (mine.result_int() == 416) continue;  // their bodies are each one's own text
      EXPECT_EQ(mine[http::field::content_length], nginxs[http::field::content_length]) << method;
      EXPECT_TRUE(mine.body() == nginxs.body()) << method;
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(NewsServerPeersTest, CurlAndWgetResumeACutDownloadFromTheServer) {
  const std::string body = seeded_bytes(10 * 1024 * 1024 + 7, 4);
  const fs::path folder = test::scratch_folder("qfu-resume-");
  fs::create_directories(folder / "archives");
  fs::create_directories(folder / "got");
  std::ofstream(folder / "archives" / "f.zip", std::ios::binary) << body;
  NewsServer server({.archives = folder / "archives"});
  server.start();
  const std::string url = server.base_url() + "/f.zip", part = (folder / "got" / "f.zip").string();
  const std::vector<std::vector<std::string>> resumers = {
      {"/usr/bin/curl", "-sS", "-f", "-C", "-", "-o", part, url},
      {"/usr/bin/wget", "-q", "-c", "-P", (folder / "got").string(), url},
  };
  for (const auto& resumer : resumers) {
    for (const std::size_t cut : {std::size_t(0), std::size_t(1), body.size() / 3, body.size() - 1}) {
      SCOPED_TRACE(resumer.front() + " after " + std::to_string(cut) + " bytes");
      std::ofstream(part, std::ios::binary | std::ios::trunc) << body.substr(0, cut);
      test::ToolProcess tool(resumer, (folder / "tool.err").string());
      EXPECT_EQ(tool.wait_for(30s), 0) << read(folder / "tool.err");
      EXPECT_TRUE(read(part) == body) << fs::file_size(part) << " bytes";
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace qfu
