// The news client alone: the messages it takes and refuses, pushes unasked, its handshake.

#include <chrono>
#include <future>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "news_server.h"
#include "services/loopback_http_server.h"
#include "services/news_client.h"
#include "services/recording_host.h"
#include "services/ws_address.h"
#include "support/log_capture.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

TEST(WsAddressTest, TakesHostPortAndPathApart) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* path;
  };
  for (const Case& c : {Case{"ws://news.example:8080/feed", false, "news.example", "8080", "/feed"},
                        Case{"ws://news.example", false, "news.example", "80", "/"},
                        Case{"news.example", false, "news.example", "80", "/"},
                        Case{"ws://127.0.0.1:9/", false, "127.0.0.1", "9", "/"},
                        Case{"ws://[::1]:81/a/b", false, "::1", "81", "/a/b"},
                        Case{"wss://news.example", true, "news.example", "443", "/"},
                        Case{"WSS://news.example:8443/feed?v=1", true, "news.example", "8443", "/feed?v=1"},
                        Case{"wss://127.0.0.1", true, "127.0.0.1", "443", "/"},
                        Case{"wss://[::1]/a", true, "::1", "443", "/a"}}) {
    const WsAddress a = parse_ws_address(c.url);
    EXPECT_EQ(a.tls, c.tls) << c.url;
    EXPECT_EQ(is_wss_url(c.url), c.tls) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.path, c.path) << c.url;
  }
  // net.conf's "server": today's form without a scheme stays ws://.
  for (const auto& [server, url] : std::vector<std::pair<std::string, std::string>>{
           {"news.example:8765/feed", "ws://news.example:8765/feed"},
           {"ws://news.example", "ws://news.example"},
           {"wss://news.example/feed", "wss://news.example/feed"},
           {"Wss://news.example", "Wss://news.example"}})
    EXPECT_EQ(news_server_url(server), url) << server;
  // Nothing from net.conf may end or split the request's lines: each refusal says why.
  const std::string no_host = "the server address has no host";
  const std::string bad_host = "the server address's host holds a character that no host name has";
  const std::string bad_port = "the server address's port is not a number from 1 to 65535";
  const std::string bad_path = "the server address's path holds a blank or a control character";
  const std::vector<std::pair<std::string, std::string>> refused{
      {"ws://", no_host},
      {"ws://:80", no_host},
      {"ws://host:port", bad_port},
      {"ws://host:70000", bad_port},
      {"ws://host:0", bad_port},
      {"ws://host:80/feed\r\nX-Injected: 1", bad_path},
      {"ws://host/a b", bad_path},
      {"ws://host/a\tb", bad_path},
      {"ws://host/a\x7F", bad_path},
      {"ws://ho st:80/", bad_host},
      {"ws://host\r\nX: y/", bad_host},
      {"ws://[::1\n]:80/", bad_host},
      {"ws://[::1", "the server address's host has no closing bracket"},
      {"ws://[::1]x/", "the server address has something after its host"},
      {"wss://", no_host},
      {"wss://host:0", bad_port},
      {"wss://host/a b", bad_path},
      {"https://host/", "the server address's scheme is not ws:// or wss://"},
      {"wss+x://host/", "the server address's scheme is not ws:// or wss://"},
  };
  for (const auto& [bad, why] : refused) EXPECT_EQ(test::failure_text([&] { parse_ws_address(bad); }), why) << bad;
}

TEST(NewsClientTest, KeepsEachKindOfListAndRefusesBrokenMessages) {
  NewsClient client("ws://127.0.0.1:1", {"http-only", "chat"});
  client.initialize();
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.get_news(), Json::parse(R"({"news": null, "firmwares": null})"));

  client.received_message(R"({"type": "news", "content": [{"type": "info", "message": "a"}]})");
  client.received_message(R"({"type": "firmwares", "content": [{"name": "V"}]})");
  const Json kept = client.get_news();
  for (const char* broken : {"not json", "[1, 2]", R"({"content": []})", R"({"type": "other", "content": []})",
                             R"({"type": "news"})", R"({"type": "firmwares"})"}) {
    try {
      client.received_message(broken);
      ADD_FAILURE() << "taken: " << broken;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "received broken data");
    }
    EXPECT_EQ(client.get_news(), kept) << broken;
  }
  // An empty list is a list, not nothing.
  client.received_message(R"({"type": "news", "content": []})");
  EXPECT_EQ(client.get_news()["news"], Json::array());
}

// A list is replaced by a new object only when its value changes, and only then is the change
// told: the refresh knows an unchanged list by its object.
TEST(NewsClientTest, AListIsReplacedOnlyWhenItsValueChanges) {
  NewsClient client("ws://127.0.0.1:1", {"http-only", "chat"});
  client.initialize();
  int changes = 0;
  client.on_lists_changed([&] { ++changes; });
  const std::string first = R"({"type": "firmwares", "content": [{"name": "V", "tag": []}]})";
  client.received_message(first);
  const auto held = client.lists().firmwares;
  ASSERT_TRUE(held);
  EXPECT_EQ(changes, 1);

  client.received_message(first);                                                      // the same text
  client.received_message(R"({"content": [{"tag": [], "name": "V"}], "type": "firmwares"})");  // the same value
  client.received_message(R"({"type": "news", "content": []})");                     // the other list
  EXPECT_EQ(client.lists().firmwares, held);
  EXPECT_EQ(changes, 2);

  client.received_message(R"({"type": "firmwares", "content": [{"name": "W", "tag": []}]})");
  ASSERT_NE(client.lists().firmwares, held);
  EXPECT_EQ((*client.lists().firmwares)[0]["name"], "W");
  client.received_message(first);  // back to the first text: a change again
  EXPECT_EQ(*client.lists().firmwares, *held);
  EXPECT_EQ(changes, 4);
}

// A server that declines the opening handshake (an HTTP server at the address, a proxy that
// passes no upgrades) ends run() at once with the failure, not when the handshake's 30 s
// timeout has passed: the news connection's next attempt waits for run().
TEST(NewsClientTest, ADeclinedHandshakeEndsTheRunAtOnce) {
  test::LoopbackHttpServer declining(test::LoopbackHttpServer::fixed(400, ""));
  NewsClient client("ws://127.0.0.1:" + declining.url("").substr(declining.url("").rfind(':') + 1), {"chat"});
  client.initialize();
  auto running = std::async(std::launch::async, [&] { client.run(); });
  ASSERT_EQ(running.wait_for(15s), std::future_status::ready) << "run() waited for the handshake's timeout";
  EXPECT_THROW(running.get(), Failure);
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(declining.connections(), 1);
}

// Each step of the connection that fails tells the diagnostic log, at debug level, which step
// it was, the address and the step's place in the source.
TEST(NewsClientTest, AFailedConnectStepIsLoggedWithItsPlace) {
  test::LogCapture log;
  // A port bound but not listening refuses every connection, and no other program takes it meanwhile.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket bound(ioc, boost::asio::ip::tcp::v4());
  bound.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string refused_port = std::to_string(bound.local_endpoint().port());
  NewsClient refused("ws://127.0.0.1:" + refused_port, {"chat"});
  EXPECT_EQ(test::failure_text([&] { refused.run(); }).rfind("cannot connect: ", 0), 0u);

  test::LoopbackHttpServer declining(test::LoopbackHttpServer::fixed(400, ""));
  const std::string declining_port = declining.url("").substr(declining.url("").rfind(':') + 1);
  NewsClient declined("ws://127.0.0.1:" + declining_port, {"chat"});
  EXPECT_THROW(declined.run(), Failure);

  const std::string logged = log.text();
  const std::string place = R"( \(src/services/news_client\.cpp:[0-9]+\)\n)";
  EXPECT_TRUE(std::regex_search(logged, std::regex("debug connect failed: 127\\.0\\.0\\.1:" + refused_port +
                                                   ": [^\\n]+" + place)))
      << logged;
  EXPECT_TRUE(std::regex_search(logged, std::regex("debug handshake failed: 127\\.0\\.0\\.1:" + declining_port +
                                                   ": [^\\n]+" + place)))
      << logged;
}

class LiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    client = std::make_shared<NewsClient>("ws://" + server.ws_server(), std::vector<std::string>{"http-only", "chat"});
    client->initialize();
    running = std::async(std::launch::async, [this] { client->run(); });
    ASSERT_TRUE(test::eventually([&] { return client->is_connected() && server.session_count() == 1; }));
  }
  void TearDown() override {
    client->abandon();
    if (running.valid()) running.wait_for(10s);
  }
  const Json catalogue = Json::parse(R"({"news": [{"type": "info", "message": "hello"}],
                                          "firmwares": [{"name": "V", "url": "{base}/V.zip"}]})");
  NewsServer server{{.catalogue = catalogue, .archives = {}}};
  std::shared_ptr<NewsClient> client;
  std::future<void> running;
};

TEST_F(LiveClientTest, OffersBothProtocolsAndTakesAPushUnasked) {
  EXPECT_EQ(server.offered_protocols(), std::vector<std::string>{"http-only, chat"});
  server.push();
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  EXPECT_EQ(client->get_news()["firmwares"][0]["url"], server.base_url() + "/V.zip");
  EXPECT_TRUE(server.requests().empty());  // nothing was asked for
}

TEST_F(LiveClientTest, BrokenMessagesKeepTheConnectionAndTheLists) {
  server.push();
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));  // sent after "news"
  const Json before = client->get_news();
  server.push_raw("not json");
  server.push_raw(R"({"type": "other", "content": []})");
  server.push_raw(R"({"type": "news", "content": ["marker"]})");
  ASSERT_TRUE(test::eventually([&] { return client->get_news()["news"] == Json::parse(R"(["marker"])"); }));
  EXPECT_EQ(client->get_news()["firmwares"], before["firmwares"]);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(LiveClientTest, SendsAreAnsweredAndRefusedOnceClosing) {
  client->send("getNews");
  client->send("getFirmwares");
  ASSERT_TRUE(test::eventually([&] { return !client->get_news()["firmwares"].is_null(); }));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"getNews", "getFirmwares"}));
  client->close();
  EXPECT_THROW(client->send("getNews"), ConnectionClosed);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  running.get();  // a closed connection is a normal end
  EXPECT_FALSE(client->is_connected());
  EXPECT_FALSE(client->get_news()["firmwares"].is_null());  // the lists stay
}

}  // namespace
}  // namespace qfu
