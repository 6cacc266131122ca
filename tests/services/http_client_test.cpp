// The HTTP GET against the in-process news server's archives, against a port nobody serves, and
// against small servers of the test's own that answer in ways a real server might.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/http_client.h"
#include "services/loopback_http_server.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole body of a GET, with its status.
std::pair<long, std::string> get_whole(const std::string& url, const HttpGetLimits& limits = {}) {
  std::string body;
  long status = http_get(url, [&](std::string_view piece) { body.append(piece); }, limits);
  return {status, body};
}

TEST(HttpClient, AnswersCarryTheStatusAndTheWholeBody) {
  fs::path archives = test::scratch_folder("qfu-http-");
  std::string image(300000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(archives / "firmware.zip", std::ios::binary) << image;

  NewsServer server({.archives = archives});
  server.start();
  EXPECT_EQ(get_whole(server.base_url() + "/firmware.zip"), std::make_pair(200L, image));
  EXPECT_EQ(get_whole(server.base_url() + "/missing.zip").first, 404);
  server.stop();
  fs::remove_all(archives);
}

TEST(HttpClient, OnlyTheBodyOfA200AnswerIsRead) {
  for (unsigned status : {404u, 500u, 301u}) {
    test::LoopbackHttpServer server(test::LoopbackHttpServer::fixed(status, "an error page"));
    EXPECT_EQ(get_whole(server.url()), std::make_pair(static_cast<long>(status), std::string())) << status;
  }
  // Nor does an endless error page keep the request going.
  test::LoopbackHttpServer endless([](auto& s, const auto& stopping) {
    test::LoopbackHttpServer::put(s, "HTTP/1.1 500 X\r\nTransfer-Encoding: chunked\r\n\r\n");
    while (!stopping && test::LoopbackHttpServer::put(s, "4\r\nfail\r\n")) {
    }
  });
  EXPECT_EQ(get_whole(endless.url()).first, 500);
}

TEST(HttpClient, ASinkFailureEndsTheTransferAndIsRaisedAgain) {
  test::LoopbackHttpServer server(test::LoopbackHttpServer::endless());
  std::size_t received = 0;
  std::string text = test::failure_text([&] {
    http_get(server.url(), [&](std::string_view piece) {
      received += piece.size();
      if (received > 3 * 1024 * 1024) throw Failure("enough");
    });
  });
  EXPECT_EQ(text, "enough");
}

TEST(HttpClient, FailuresRaiseTheLibrarysText) {
  // A port that was free a moment ago: nothing listens there now.
  unsigned short port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  std::string refused = test::failure_text([&] { get_whole("http://127.0.0.1:" + std::to_string(port) + "/f.zip"); });
  EXPECT_NE(refused.find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos) << refused;
  // Only http and https are fetched: an address from outside never reads a local file.
  std::string local = test::failure_text([] { get_whole("file:///etc/passwd"); });
  EXPECT_EQ(local, "Protocol \"file\" not supported or disabled in libcurl");
}

TEST(HttpClient, LimitsReadAsTheUserWouldSayThem) {
  EXPECT_EQ(limit_text(10min), "10 minutes");
  EXPECT_EQ(limit_text(1min), "1 minute");
  EXPECT_EQ(limit_text(90s), "90 seconds");
  EXPECT_EQ(limit_text(1s), "1 second");
  EXPECT_EQ(limit_text(700ms), "700 milliseconds");
}

}  // namespace
}  // namespace qfu
