// The news server on several io threads: pushes made from several threads at once reach every
// client whole and in each pusher's order, the public operations have taken effect when they
// return, and shutdown() tells the clients 1001 and returns once the last connection has ended.

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "news_server.h"
#include "services/loopback_sockets.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

TEST(NewsServerThreadsTest, PushesFromSeveralThreadsReachEveryClientInEachPushersOrder) {
  constexpr int kClients = 24, kPushers = 4, kPushes = 25;
  // Every client comes from 127.0.0.1.
  NewsServer server({.limits = {.max_connections_per_address = kClients}, .archives = {}, .threads = 4});
  server.start();
  boost::asio::io_context ioc;
  std::vector<websocket::stream<boost::asio::ip::tcp::socket>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(test::connect_ws(ioc, server.ws_server()));
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == kClients; }));

  std::vector<std::jthread> pushers;
  for (int p = 0; p < kPushers; ++p)
    pushers.emplace_back([&server, p] {
      for (int k = 0; k < kPushes; ++k) server.push_raw(std::to_string(p) + ":" + std::to_string(k));
    });
  pushers.clear();  // joined: every push has been queued for every client

  for (auto& client : clients) {
    std::vector<int> next(kPushers, 0);
    for (int m = 0; m < kPushers * kPushes; ++m) {
      boost::beast::flat_buffer buffer;
      client.read(buffer);
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      const int p = std::stoi(text.substr(0, text.find(':')));
      ASSERT_EQ(text, std::to_string(p) + ":" + std::to_string(next[p])) << "out of order";
      ++next[p];
    }
  }
  server.close_all();
  EXPECT_EQ(server.session_count(), 0u);  // every session is closing when close_all returns
  for (auto& client : clients) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(client.reason().code, websocket::close_code::normal);
  }
  EXPECT_TRUE(test::eventually([&] { return server.stats().connections == 0; }));
}

TEST(NewsServerThreadsTest, ShutdownSaysGoingAwayAndReturnsOnceTheLastConnectionHasEnded) {
  NewsServer server({.archives = {}, .threads = 3});
  server.start();
  boost::asio::io_context ioc;
  std::vector<websocket::stream<boost::asio::ip::tcp::socket>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(test::connect_ws(ioc, server.ws_server()));
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 8; }));

  auto ended = std::async(std::launch::async, [&] { return server.shutdown(20s); });
  for (auto& client : clients) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.read(buffer, ec);  // answers the close frame
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(client.reason().code, websocket::close_code::going_away);
  }
  ASSERT_EQ(ended.wait_for(15s), std::future_status::ready) << "shutdown waits on";
  EXPECT_TRUE(ended.get());
  EXPECT_EQ(server.stats().connections, 0u);
}

}  // namespace
}  // namespace qfu
