// The news server tool: archives over HTTP (confined to their folder, hidden files kept back),
// requests it refuses, the catalogue's nesting bound and the archives' digests, the links' base.

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "archive_path.h"
#include "news_server.h"
#include "services/loopback_sockets.h"
#include "platform/sha256.h"
#include "services/catalogue_text.h"
#include "services/news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

struct Answer {
  unsigned status;
  std::string body;
  std::string length;  // Content-Length
};

Answer http_request(const NewsServer& server, http::verb verb, const std::string& target) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(test::connect_tcp(ioc, server.ws_server()));
  http::request<http::empty_body> req(verb, target, 11);
  req.set(http::field::host, server.ws_server());
  req.keep_alive(false);  // so that the end of the answer is the close
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(verb == http::verb::head);
  http::read(stream, buffer, parser);
  std::string body = parser.get().body();
  if (verb == http::verb::head) {  // whatever follows the header, up to the close
    body = beast::buffers_to_string(buffer.data());
    boost::system::error_code ec;
    char chunk[4096];
    for (std::size_t n; (n = stream.socket().read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;) body.append(chunk, n);
  }
  return {parser.get().result_int(), body, std::string(parser.get()[http::field::content_length])};
}

// Sends `raw` as it is and returns the status of the answer (0: none came).
unsigned raw_status(const NewsServer& server, const std::string& raw) {
  boost::asio::io_context ioc;
  auto socket = test::connect_tcp(ioc, server.ws_server());
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(raw), ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read(socket, buffer, parser, ec);
  return ec ? 0 : parser.get().result_int();
}

std::string sha256_of(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

class ArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("qfu_archives_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "archives" / "sub");
    std::filesystem::create_directories(root / "archives" / ".git");
    std::ofstream(root / "archives" / "Model_S_V2.zip", std::ios::binary) << kZip;
    std::ofstream(root / "archives" / "sub" / "b.bin") << "inner";
    std::ofstream(root / "archives" / ".git" / "config") << "hidden";
    std::ofstream(root / "archives" / ".hidden.zip") << "hidden";
    std::ofstream(root / "secret.txt") << "outside";
#ifndef _WIN32  // the Windows build's file system library makes no links; link.txt is then just missing
    std::filesystem::create_symlink(root / "secret.txt", root / "archives" / "link.txt");
    std::filesystem::create_symlink(root / "archives" / ".git" / "config", root / "archives" / "into-hidden.zip");
#endif
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  const std::string kZip = std::string("PK\x03\x04zip", 7);
  std::filesystem::path root;
};

TEST_F(ArchivesTest, OnlyFilesInsideTheFolderAndNotHiddenAreServed) {
  const auto archives = root / "archives";
  EXPECT_EQ(archive_file(archives, "/Model_S_V2.zip"), std::filesystem::canonical(archives / "Model_S_V2.zip"));
  EXPECT_EQ(archive_file(archives, "/sub/b.bin?x=1"), std::filesystem::canonical(archives / "sub" / "b.bin"));
  for (const char* refused : {"/../secret.txt", "/sub/../../secret.txt", "//etc/passwd", "/%2e%2e/secret.txt",
                              "/link.txt", "/sub", "/", "", "Model_S_V2.zip", "/./Model_S_V2.zip", "/missing.zip",
                              "/sub\\..\\..\\secret.txt", "/.git/config", "/.hidden.zip", "/into-hidden.zip"})
    EXPECT_FALSE(archive_file(archives, refused)) << refused;
  EXPECT_FALSE(archive_file({}, "/Model_S_V2.zip"));
}

TEST_F(ArchivesTest, GetAndHeadOnTheWebSocketPort) {
  NewsServer server({.archives = root / "archives"});
  server.start();
  const Answer zip = http_request(server, http::verb::get, "/Model_S_V2.zip");
  EXPECT_EQ(zip.status, 200u);
  EXPECT_EQ(zip.body, kZip);
  const Answer head = http_request(server, http::verb::head, "/Model_S_V2.zip");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.length, std::to_string(kZip.size()));
  EXPECT_EQ(head.body, "");
  for (const char* refused : {"/../secret.txt", "/link.txt", "/.git/config", "/into-hidden.zip"})
    EXPECT_EQ(http_request(server, http::verb::get, refused).status, 404u) << refused;
  const Answer missing = http_request(server, http::verb::head, "/missing.zip");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
}

TEST_F(ArchivesTest, MalformedOversizedAndOtherRequestsGetTheirStatus) {
  NewsServer server({.archives = root / "archives"});
  server.start();
  const struct {
    std::string request;
    unsigned status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /Model_S_V2.zip HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"GET /Model_S_V2.zip HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 413},
      {"GET /Model_S_V2.zip HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
      {"POST /Model_S_V2.zip HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"GET /nothing.zip HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /Model_S_V2.zip HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_status(server, c.request), c.status) << c.request.substr(0, 60);
}

TEST(CatalogueFileTest, TooDeepIsRefusedNamingTheFileAndTheServedOneStays) {
  const auto file = std::filesystem::temp_directory_path() / ("qfu_deep_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file);
    out << R"({"news": [], "firmwares": [)" << std::string(100000, '[') << std::string(100000, ']') << "]}";
  }
  try {
    load_catalogue(file);
    ADD_FAILURE() << "a catalogue nested 100,000 levels deep was taken";
  } catch (const CatalogueError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nested deeper than 64 levels"), std::string::npos) << e.what();
  }
  std::filesystem::remove(file);

  Json deep = Json::array();
  for (int i = 0; i < 100; ++i) deep = Json::array({std::move(deep)});
  const Json served = {{"news", Json::array({{{"type", "info"}, {"message", "kept"}}})}, {"firmwares", Json::array()}};
  EXPECT_THROW(NewsServer({.catalogue = {{"news", deep}, {"firmwares", Json::array()}}, .archives = {}}), CatalogueError);
  NewsServer server({.catalogue = served, .archives = {}});
  EXPECT_THROW(server.set_catalogue({{"news", Json::array()}, {"firmwares", deep}}), CatalogueError);
  EXPECT_EQ(server.catalogue(), served);
}

TEST_F(ArchivesTest, EntriesOfServedArchivesGetTheirSizeAndSha256) {
  const Json catalogue = Json::parse(R"({"news": [], "firmwares": [
      {"name": "served", "url": "{base}/Model_S_V2.zip"},
      {"name": "in a folder", "url": "{base}/sub/b.bin"},
      {"name": "given", "url": "{base}/Model_S_V2.zip", "sha256": "given by the maker"},
      {"name": "missing", "url": "{base}/missing.zip"},
      {"name": "hidden", "url": "{base}/.hidden.zip"},
      {"name": "elsewhere", "url": "http://example.com/Model_S_V2.zip"}]})");
  NewsServer server({.catalogue = catalogue, .archives = root / "archives"});
  const Json firmwares = server.catalogue()["firmwares"];
  EXPECT_EQ(firmwares[0]["size"], kZip.size());
  EXPECT_EQ(firmwares[0]["sha256"], sha256_of(kZip));
  EXPECT_EQ(firmwares[1]["size"], 5u);
  EXPECT_EQ(firmwares[1]["sha256"], sha256_of("inner"));
  EXPECT_EQ(firmwares[2]["size"], kZip.size());
  EXPECT_EQ(firmwares[2]["sha256"], "given by the maker");
  for (int i : {3, 4, 5}) EXPECT_EQ(firmwares[i], catalogue["firmwares"][i]) << i;

  // A changed archive is read again when the catalogue is set again.
  std::ofstream(root / "archives" / "Model_S_V2.zip", std::ios::binary) << "changed, and longer";
  server.set_catalogue(catalogue);
  EXPECT_EQ(server.catalogue()["firmwares"][0]["sha256"], sha256_of("changed, and longer"));
}

TEST(BaseUrlTest, LinksUseThePublicUrlOrABracketedAddressAndNeverAnUnspecifiedOne) {
  const Json catalogue = Json::parse(R"({"news": [], "firmwares": [{"name": "V", "url": "{base}/V.zip"}]})");
  struct Case {
    std::string host, public_url, base;  // base: "" for a refused start; PORT is the bound port
  } cases[] = {
      {"127.0.0.1", "", "http://127.0.0.1:PORT"},
      {"::1", "", "http://[::1]:PORT"},
      {"127.0.0.1", "https://example.com/firmware/", "https://example.com/firmware"},
      {"0.0.0.0", "http://example.com:8080", "http://example.com:8080"},
      {"0.0.0.0", "", ""},
      {"::", "", ""},
  };
  for (const Case& c : cases) {
    NewsServer server({.host = c.host, .catalogue = catalogue, .public_url = c.public_url, .archives = {}});
    if (c.base.empty()) {
      EXPECT_THROW(server.start(), std::runtime_error) << c.host;
      continue;
    }
    server.start();
    std::string base = c.base;
    if (auto at = base.find("PORT"); at != std::string::npos) base.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(server.base_url(), base) << c.host << " " << c.public_url;
  }

  // The tool's own client on IPv6 loopback gets the bracketed link.
  NewsServer server({.host = "::1", .catalogue = catalogue, .archives = {}});
  server.start();
  EXPECT_EQ(server.ws_server(), "[::1]:" + std::to_string(server.port()));
  auto client = std::make_shared<NewsClient>("ws://" + server.ws_server(), std::vector<std::string>{"http-only", "chat"});
  client->initialize();
  auto running = std::async(std::launch::async, [&] { client->run(); });
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 1; }));
  server.push();
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  EXPECT_EQ(client->get_news()["firmwares"][0]["url"], "http://[::1]:" + std::to_string(server.port()) + "/V.zip");
  client->abandon();
  running.wait_for(10s);
}

TEST(SampleCatalogueTest, ReadsAndShowsEveryEntry) {
  const Json catalogue = load_catalogue(std::filesystem::path(QFU_SOURCE_DIR) / "tools/news-server/sample-catalogue.json");
  ASSERT_EQ(catalogue["news"].size(), 2u);
  ASSERT_EQ(catalogue["firmwares"].size(), 3u);
  for (const Json& entry : catalogue["firmwares"]) {
    EXPECT_NO_THROW(firmware_item_text(entry));
    const std::string details = firmware_details_text(entry);
    EXPECT_NE(details.find("Features:\n"), std::string::npos);
    EXPECT_NE(details.find("Bugs:\n"), std::string::npos);
    EXPECT_EQ(entry["url"].get<std::string>().rfind("{base}/", 0), 0u);
  }
  EXPECT_ANY_THROW(load_catalogue(std::filesystem::path(QFU_SOURCE_DIR) / "no-such-catalogue.json"));
}

}  // namespace
}  // namespace qfu
