// The news server tool: archives over HTTP (confined to their folder) and the sample catalogue.

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "archive_path.h"
#include "news_server.h"
#include "services/catalogue_text.h"

namespace qfu {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

struct Answer {
  unsigned status;
  std::string body;
};

Answer http_get(const NewsServer& server, const std::string& target) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  boost::asio::ip::tcp::resolver resolver(ioc);
  stream.connect(resolver.resolve(server.host(), std::to_string(server.port())));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, server.ws_server());
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {res.result_int(), res.body()};
}

class ArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("qfu_archives_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "archives" / "sub");
    std::ofstream(root / "archives" / "Model_S_V2.zip", std::ios::binary) << std::string("PK\x03\x04zip", 7);
    std::ofstream(root / "archives" / "sub" / "b.bin") << "inner";
    std::ofstream(root / "secret.txt") << "outside";
#ifndef _WIN32  // the Windows build's file system library makes no links; link.txt is then just missing
    std::filesystem::create_symlink(root / "secret.txt", root / "archives" / "link.txt");
#endif
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(ArchivesTest, OnlyFilesInsideTheFolderAreServed) {
  const auto archives = root / "archives";
  EXPECT_EQ(archive_file(archives, "/Model_S_V2.zip"), std::filesystem::canonical(archives / "Model_S_V2.zip"));
  EXPECT_EQ(archive_file(archives, "/sub/b.bin?x=1"), std::filesystem::canonical(archives / "sub" / "b.bin"));
  for (const char* refused : {"/../secret.txt", "/sub/../../secret.txt", "//etc/passwd", "/%2e%2e/secret.txt",
                              "/link.txt", "/sub", "/", "", "Model_S_V2.zip", "/./Model_S_V2.zip", "/missing.zip",
                              "/sub\\..\\..\\secret.txt"})
    EXPECT_FALSE(archive_file(archives, refused)) << refused;
  EXPECT_FALSE(archive_file({}, "/Model_S_V2.zip"));
}

TEST_F(ArchivesTest, ServesThemOverHttpOnTheWebSocketPort) {
  NewsServer server({.archives = root / "archives"});
  server.start();
  const Answer zip = http_get(server, "/Model_S_V2.zip");
  EXPECT_EQ(zip.status, 200u);
  EXPECT_EQ(zip.body, std::string("PK\x03\x04zip", 7));
  EXPECT_EQ(http_get(server, "/../secret.txt").status, 404u);
  EXPECT_EQ(http_get(server, "/link.txt").status, 404u);
}

TEST(SampleCatalogueTest, ReadsAndShowsEveryEntry) {
  const Json catalogue = load_catalogue(std::filesystem::path(QFU_SOURCE_DIR) / "tools/news-server/sample-catalogue.json");
  ASSERT_EQ(catalogue["news"].size(), 2u);
  ASSERT_EQ(catalogue["firmwares"].size(), 2u);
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
