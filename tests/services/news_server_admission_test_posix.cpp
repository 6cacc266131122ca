// The news server's fair slots on loopback, with 127.0.0.1 and 127.0.0.2 as two clients: a
// slowloris from one address does not shut out another, downloads and news clients each have a
// budget that the other kind cannot use up, X-Forwarded-For counts only from a trusted proxy, and
// /healthz tells the counters that all of it moved.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "admission.h"
#include "news_server.h"
#include "services/loopback_from.h"
#include "services/tool_news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// The server's log lines, kept for the test.
struct Lines {
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class AdmissionLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archives = test::scratch_folder("qfu-admission-");
    std::ofstream(archives / "small.zip", std::ios::binary) << std::string(5000, 'z');
    // Larger than what the kernel buffers for a client that does not read: its download stays.
    std::filesystem::resize_file((std::ofstream(archives / "big.zip"), archives / "big.zip"), 64 << 20);
  }
  void TearDown() override { fs::remove_all(archives); }

  std::unique_ptr<NewsServer> start(NewsServerLimits limits, std::vector<std::string> trusted = {}) {
    limits.request_timeout = 60s;  // slow requests stay for the whole test, however loaded
    limits.send_timeout = 60s;
    auto server = std::make_unique<NewsServer>(NewsServerOptions{
        .limits = limits, .log = lines.sink(), .archives = archives, .trusted_proxies = std::move(trusted)});
    server->start();
    return server;
  }

  fs::path archives;
  Lines lines;
  boost::asio::io_context ioc;
};

// A WebSocket client from `source` gets the news.
bool served_news(boost::asio::io_context& ioc, const std::string& source, unsigned short port) {
  websocket::stream<tcp::socket> ws(test::connect_from(ioc, source, port));
  boost::beast::error_code ec;
  ws.handshake("news", "/", ec);
  if (ec) return false;
  ws.text(true);
  ws.write(boost::asio::buffer(std::string("getNews")), ec);
  boost::beast::flat_buffer buffer;
  if (!ec) ws.read(buffer, ec);
  return !ec && boost::beast::buffers_to_string(buffer.data()) == R"({"content":[],"type":"news"})";
}

// GET /healthz, parsed strictly: every member there, of its type, and nothing else.
// From 127.0.0.3, so that it never counts against the other clients' address.
Json health(boost::asio::io_context& ioc, unsigned short port, const std::string& source = "127.0.0.3") {
  auto socket = test::connect_from(ioc, source, port);
  boost::asio::write(socket, boost::asio::buffer(test::get_request("/healthz")));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> answer;
  boost::beast::http::read(socket, buffer, answer);
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer[boost::beast::http::field::cache_control], "no-store");
  EXPECT_EQ(answer[boost::beast::http::field::content_type], "application/json");
  const Json report = Json::parse(answer.body());  // throws on anything that is not JSON
  const auto members = [](const Json& object) {
    std::set<std::string> names;
    for (auto& [name, value] : object.items()) {
      names.insert(name);
      if (name != "status" && !value.is_object()) {
        EXPECT_TRUE(value.is_number_unsigned()) << name;
      }
    }
    return names;
  };
  EXPECT_EQ(members(report), (std::set<std::string>{"status", "uptime_seconds", "accepted", "connections", "refused",
                                                    "pushes", "bytes_sent", "dropped", "timed_out"}));
  EXPECT_EQ(report.value("status", ""), "ok");
  EXPECT_EQ(members(report.value("connections", Json::object())),
            (std::set<std::string>{"waiting", "sessions", "downloads"}));
  EXPECT_EQ(members(report.value("refused", Json::object())),
            (std::set<std::string>{"connections", "per_address", "waiting", "sessions", "downloads"}));
  return report;
}

TEST_F(AdmissionLoopbackTest, ASlowlorisFromOneAddressDoesNotShutOutAnother) {
  const auto server = start({});
  const unsigned short port = server->port();
  const auto began = std::chrono::steady_clock::now();
  std::vector<tcp::socket> loris;
  for (int i = 0; i < 200; ++i) {
    loris.push_back(test::connect_from(ioc, "127.0.0.1", port));
    boost::asio::write(loris.back(), boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  }
  const std::uint64_t beyond = 200 - NewsServerLimits{}.max_connections_per_address;
  ASSERT_TRUE(test::eventually([&] { return server->stats().refused == beyond; })) << server->stats().refused;
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(test::reads_to_end(loris.back())) << "closed as soon as it was accepted";

  EXPECT_TRUE(served_news(ioc, "127.0.0.2", port));
  EXPECT_EQ(health(ioc, port, "127.0.0.2")["connections"]["waiting"], 16u + 1u) << "the slowloris and this request";

  // One line names the limit and the address, and the rest of the refusals wait for the next one.
  const auto logged = lines.taken();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "refused a connection from 127.0.0.1: --max-connections-per-address 16 reached");
  EXPECT_LE(logged.size(), 1 + std::size_t(took / kRefusalLogInterval));
}

TEST_F(AdmissionLoopbackTest, DownloadsAtTheirBudgetDoNotKeepANewsClientOutNorTheReverse) {
  NewsServerLimits limits;
  limits.max_sessions = 2;
  limits.max_downloads = 2;
  const auto server = start(limits);
  const unsigned short port = server->port();

  std::vector<tcp::socket> downloading;  // never read: each download stays
  for (int i = 0; i < 2; ++i) {
    downloading.push_back(test::connect_from(ioc, "127.0.0.2", port, 16 * 1024));
    boost::asio::write(downloading.back(), boost::asio::buffer(test::get_request("/big.zip")));
  }
  ASSERT_TRUE(test::eventually([&] { return health(ioc, port)["connections"]["downloads"] == 2u; }));
  auto third = test::connect_from(ioc, "127.0.0.2", port);
  const test::AnswerHead refused = test::ask(third, test::get_request("/small.zip"));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.retry_after, "30");
  EXPECT_EQ(refused.body, "too many downloads, try again later\n");
  EXPECT_TRUE(served_news(ioc, "127.0.0.2", port)) << "news clients have a budget of their own";
  ASSERT_TRUE(test::eventually([&] { return health(ioc, port)["connections"]["sessions"] == 0u; }));

  std::vector<websocket::stream<tcp::socket>> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.emplace_back(test::connect_from(ioc, "127.0.0.1", port));
    sessions.back().handshake("news", "/");
  }
  auto beyond = test::connect_from(ioc, "127.0.0.1", port);
  const test::AnswerHead upgrade = test::ask(beyond, test::upgrade_request());
  EXPECT_EQ(upgrade.status, 503u) << "before the handshake";
  EXPECT_EQ(upgrade.retry_after, "30");
  EXPECT_EQ(upgrade.body, "too many news clients, try again later\n");
  downloading.clear();  // the downloads end; the sessions at their budget do not keep one out
  ASSERT_TRUE(test::eventually([&] { return health(ioc, port)["connections"]["downloads"] == 0u; }));
  auto download = test::connect_from(ioc, "127.0.0.1", port);
  const test::AnswerHead small = test::ask(download, test::get_request("/small.zip"));
  EXPECT_EQ(small.status, 200u);
  EXPECT_EQ(small.body.size(), 5000u);

  const Json report = health(ioc, port);
  EXPECT_EQ(report["connections"]["sessions"], 2u);
  EXPECT_EQ(report["refused"]["downloads"], 1u);
  EXPECT_EQ(report["refused"]["sessions"], 1u);
  EXPECT_EQ(report["refused"]["per_address"], 0u);
}

TEST_F(AdmissionLoopbackTest, XForwardedForCountsOnlyFromATrustedProxy) {
  NewsServerLimits limits;
  limits.max_connections_per_address = 1;
  const auto server = start(limits, {"127.0.0.2"});
  struct Step {
    const char* source;
    std::optional<std::string> forwarded;
    unsigned status;  // 0: closed at once
  };
  const Step steps[] = {
      {"127.0.0.2", "203.0.113.7", 101},
      {"127.0.0.2", "203.0.113.7", 503},                // the forwarded client is at its limit
      {"127.0.0.2", "203.0.113.8, 203.0.113.7", 503},   // what the client wrote itself does not count
      {"127.0.0.2", "203.0.113.7, 203.0.113.8", 101},   // the proxy's own entry, the rightmost, counts
      {"127.0.0.2", std::nullopt, 101},                 // the proxy itself is not limited by address
      {"127.0.0.2", std::nullopt, 101},
      {"127.0.0.1", "203.0.113.9", 101},                // from elsewhere the header is ignored...
      {"127.0.0.1", "203.0.113.10", 0},                 // ...and 127.0.0.1 has its one connection
  };
  std::vector<tcp::socket> held;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.source) + " forwarding " + step.forwarded.value_or("nothing"));
    held.push_back(test::connect_from(ioc, step.source, server->port()));
    const test::AnswerHead head = test::ask(held.back(), test::upgrade_request(step.forwarded));
    EXPECT_EQ(head.status, step.status);
    if (step.status == 503) {
      EXPECT_EQ(head.body, "too many connections from your address, try again later\n");
    }
  }
  EXPECT_EQ(server->stats().refused, 1u);
  const auto logged = lines.taken();
  ASSERT_FALSE(logged.empty());
  EXPECT_LE(logged.size(), 2u) << "one line for the limit every few seconds";
  EXPECT_EQ(logged[0], "refused a connection from 203.0.113.7: --max-connections-per-address 1 reached");
}

TEST_F(AdmissionLoopbackTest, HealthzIsNotAFileAndItsCountersFollowWhatHappened) {
  std::ofstream(archives / "healthz") << "a file of the archives folder";
  NewsServerLimits limits;
  limits.max_connections_per_address = 3;
  const auto server = start(limits);
  const unsigned short port = server->port();

  const Json first = health(ioc, port);
  EXPECT_EQ(first["accepted"], 1u);
  EXPECT_EQ(first["connections"]["waiting"], 1u) << "the request for it";
  EXPECT_EQ(first["bytes_sent"], 0u);
  EXPECT_EQ(first["pushes"], 0u);
  EXPECT_LT(first["uptime_seconds"], 60u);

  test::ToolClient tool(server->ws_server());
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
  tool.client->send("getNews");
  ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["news"].is_null(); }));
  server->push();
  auto download = test::connect_from(ioc, "127.0.0.1", port);
  ASSERT_EQ(test::ask(download, test::get_request("/small.zip")).status, 200u);
  download.close();  // kept alive, it would count as a download until it went
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(test::connect_from(ioc, "127.0.0.2", port));
  EXPECT_TRUE(test::reads_to_end(idle.back())) << "the fourth connection of 127.0.0.2 is refused";

  Json before;  // once the download's connection has gone
  ASSERT_TRUE(test::eventually([&] {
    before = health(ioc, port);
    return before["connections"]["downloads"] == 0u && before["connections"]["waiting"] == 3u + 1u;
  })) << before.dump();
  // The answer to `before` is counted once its write has ended, which may come after the client
  // has read it: the next report shows it.
  Json report;
  EXPECT_TRUE(test::eventually([&] {
    report = health(ioc, port);
    return report["bytes_sent"] > before["bytes_sent"];
  })) << "the answer to `before` itself";
  EXPECT_GE(report["accepted"], before["accepted"].get<std::uint64_t>() + 1);
  EXPECT_GE(report["accepted"], 1u + 1 + 1 + 4 + 2);
  EXPECT_EQ(report["connections"]["sessions"], 1u);
  EXPECT_EQ(report["refused"]["per_address"], 1u);
  EXPECT_EQ(report["pushes"], 1u);
  const std::size_t news_bytes = std::string(R"({"content":[],"type":"news"})").size();
  EXPECT_GE(report["bytes_sent"], 5000 + 3 * news_bytes) << "the archive, the answer and the pushed lists";
}

}  // namespace
}  // namespace qfu
