// The news server's bounds, on loopback: idle WebSocket clients, too many connections, too long
// messages, clients that take what is sent too slowly, and pushes shared by every session.

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/news_client.h"
#include "services/tool_news_client.h"
#include "services/loopback_sockets.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using test::ToolClient;

TEST(NewsServerLimitsTest, ASilentClientIsPingedThenClosedWhileTheToolsClientAnswersAndStays) {
  NewsServerLimits limits;
  limits.idle_timeout = 400ms;
  NewsServer server({.limits = limits, .archives = {}});
  server.start();
  ToolClient tool(server.ws_server());
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));

  boost::asio::io_context ioc;
  auto silent = test::connect_ws(ioc, server.ws_server());  // never reads, so never answers a ping
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 2; }));
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 1; }, 5s));
  EXPECT_EQ(server.stats().timed_out, 1u);
  EXPECT_TRUE(test::reads_to_end(silent.next_layer()));  // a ping, then the end

  std::this_thread::sleep_for(3 * limits.idle_timeout);  // several idle periods: pinged, answered
  EXPECT_TRUE(tool.client->is_connected());
  EXPECT_EQ(server.session_count(), 1u);
}

TEST(NewsServerLimitsTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  NewsServerLimits limits;
  limits.max_connections = 2;
  NewsServer server({.limits = limits, .archives = {}});
  server.start();
  auto first = std::make_unique<ToolClient>(server.ws_server());
  ToolClient second(server.ws_server());
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 2; }));

  boost::asio::io_context ioc;
  auto third = test::connect_tcp(ioc, server.ws_server());
  EXPECT_TRUE(test::reads_to_end(third));
  EXPECT_EQ(server.stats().refused, 1u);

  first.reset();
  ASSERT_TRUE(test::eventually([&] { return server.stats().connections == 1; }));
  ToolClient again(server.ws_server());
  EXPECT_TRUE(test::eventually([&] { return again.client->is_connected(); }));
}

TEST(NewsServerLimitsTest, AMessageLongerThanTheBoundEndsThatConnectionOnly) {
  NewsServer server({.archives = {}});
  server.start();
  boost::asio::io_context ioc;
  auto ws = test::connect_ws(ioc, server.ws_server());
  ws.write(boost::asio::buffer(std::string(NewsServerLimits{}.max_message_bytes + 1, 'x')));
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::too_big);
  EXPECT_EQ(server.request_count(), 0u);

  auto other = test::connect_ws(ioc, server.ws_server());
  other.write(boost::asio::buffer(std::string("getNews")));
  buffer.clear();
  other.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"content":[],"type":"news"})");
}

// Each list message carries the whole list, so only the latest of each waits for a client: one
// that asks again and again without reading costs no more than that and stays. Other messages do
// pile up, and a client that lets them is dropped.
TEST(NewsServerLimitsTest, TheListsNeverPileUpForAClientThatDoesNotReadButOtherMessagesDo) {
  // A firmware list of some 300 KB: its answers outgrow the kernel's buffers after a few.
  Json firmwares = Json::array();
  for (int i = 0; i < 300; ++i) firmwares.push_back({{"name", "V" + std::to_string(i)}, {"url", std::string(1000, 'u')}});
  NewsServer server({.catalogue = {{"news", Json::array()}, {"firmwares", firmwares}}, .archives = {}});
  server.start();
  ToolClient reader(server.ws_server());
  ASSERT_TRUE(test::eventually([&] { return reader.client->is_connected(); }));

  boost::asio::io_context ioc;
  auto ws = test::connect_ws(ioc, server.ws_server());
  beast::error_code ec;
  const std::size_t asked_before = server.request_count();
  for (int i = 0; i < 2000 && !ec; ++i) ws.write(boost::asio::buffer(std::string("getFirmwares")), ec);
  ASSERT_FALSE(ec) << ec.message();
  for (int i = 0; i < 20; ++i) server.push();
  ASSERT_TRUE(test::eventually([&] { return server.request_count() >= asked_before + 2000; }));
  server.push();  // handled after every request: the server has queued all it will
  EXPECT_TRUE(test::eventually([&] { return reader.client->get_news()["firmwares"].size() == 300; }));
  EXPECT_EQ(server.stats().dropped, 0u);
  EXPECT_EQ(server.session_count(), 2u);

  // Other messages: some 40 MB of them, every one waiting, until the bound drops the client.
  const std::string other(100 * 1000, 'x');
  for (int i = 0; i < 400 && server.stats().dropped == 0; ++i) server.push_raw(other);
  ASSERT_TRUE(test::eventually([&] { return server.stats().dropped == 1; }));
  EXPECT_TRUE(test::reads_to_end(ws.next_layer()));  // what the kernel held, then the end

  // The client that reads still gets every push.
  server.push();
  EXPECT_TRUE(test::eventually([&] { return reader.client->get_news()["firmwares"].size() == 300; }));
  EXPECT_TRUE(test::eventually([&] { return server.session_count() == 1u; }));
}

// The lists never pile up, so what drops a client that asks for them and never reads is the time
// one message may take, once the kernel's buffers are full and a message stops moving.
TEST(NewsServerLimitsTest, AClientThatAsksForTheListsAndNeverReadsIsDroppedAfterTheSendTimeout) {
  Json firmwares = Json::array();
  for (int i = 0; i < 300; ++i) firmwares.push_back({{"name", "V" + std::to_string(i)}, {"url", std::string(1000, 'u')}});
  NewsServerLimits limits;
  limits.send_timeout = 300ms;
  NewsServer server({.catalogue = {{"news", Json::array()}, {"firmwares", firmwares}}, .limits = limits, .archives = {}});
  server.start();
  ToolClient reader(server.ws_server());
  ASSERT_TRUE(test::eventually([&] { return reader.client->is_connected(); }));

  boost::asio::io_context ioc;
  auto ws = test::connect_ws(ioc, server.ws_server(), 16 * 1024);
  beast::error_code ec;  // asks on until the server ends the connection
  ASSERT_TRUE(test::eventually([&] {
    if (!ec) ws.write(boost::asio::buffer(std::string("getFirmwares")), ec);
    return server.stats().dropped == 1;
  }, 10s));
  EXPECT_TRUE(test::reads_to_end(ws.next_layer()));

  server.push();  // the reading client stays and is served
  EXPECT_TRUE(test::eventually([&] { return reader.client->get_news()["firmwares"].size() == 300; }));
  EXPECT_TRUE(test::eventually([&] { return server.session_count() == 1u; }));
  EXPECT_EQ(server.stats().dropped, 1u);
}

TEST(NewsServerLimitsTest, AClientThatStopsTakingAnArchiveIsDroppedAfterTheSendTimeout) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the server's writes to a reader that stopped kept completing; unchecked on Windows";
#endif
  const auto folder = std::filesystem::temp_directory_path() / ("qfu_stalled_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::resize_file((std::ofstream(folder / "big.zip"), folder / "big.zip"), 100 << 20);
  NewsServerLimits limits;
  limits.send_timeout = 300ms;
  NewsServer server({.limits = limits, .archives = folder});
  server.start();

  boost::asio::io_context ioc;
  auto socket = test::connect_tcp(ioc, server.ws_server());
  boost::asio::write(socket, boost::asio::buffer(std::string("GET /big.zip HTTP/1.1\r\nHost: x\r\n\r\n")));
  ASSERT_TRUE(test::eventually([&] { return server.stats().dropped == 1; }, 10s));
  EXPECT_TRUE(test::eventually([&] { return server.stats().connections == 0; }));
  std::size_t received = 0;
  EXPECT_TRUE(test::reads_to_end(socket, &received));
  EXPECT_LT(received, std::size_t(100) << 20);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qfu
