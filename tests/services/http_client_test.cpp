// The HTTP GET against the in-process news server's archives, and against a port nobody serves.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/http_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

TEST(HttpClient, AnswersCarryTheStatusAndTheWholeBody) {
  std::string pattern = (fs::temp_directory_path() / "qfu-http-XXXXXX").string();
  fs::path archives = mkdtemp(pattern.data());
  std::string image(300000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(archives / "firmware.zip", std::ios::binary) << image;

  NewsServer server({.archives = archives});
  server.start();
  HttpAnswer found = http_get(server.base_url() + "/firmware.zip");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, image);
  EXPECT_EQ(http_get(server.base_url() + "/missing.zip").status, 404);
  server.stop();
  fs::remove_all(archives);
}

TEST(HttpClient, FailuresRaiseTheLibrarysText) {
  // A port that was free a moment ago: nothing listens there now.
  unsigned short port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  std::string refused = test::failure_text([&] { http_get("http://127.0.0.1:" + std::to_string(port) + "/f.zip"); });
  EXPECT_NE(refused.find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos) << refused;
  // Only http and https are fetched: an address from outside never reads a local file.
  std::string local = test::failure_text([] { http_get("file:///etc/passwd"); });
  EXPECT_EQ(local, "Protocol \"file\" not supported or disabled in libcurl");
}

}  // namespace
}  // namespace qfu
