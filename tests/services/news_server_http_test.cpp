// The news server as a file server: ranges, validators and "not modified", requests kept alive
// and pipelined on one connection, and the end of a connection that never cuts a response.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "http_date.h"
#include "news_server.h"
#include "services/raw_http_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using test::get_request;
using test::RawHttpClient;

using test::seeded_bytes;

std::string field(const RawHttpClient::Response& r, http::field f) { return std::string(r[f]); }

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-file-server-");
    std::ofstream(folder / "a.zip", std::ios::binary) << small;
  }
  void TearDown() override {
    server.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  NewsServer& start(NewsServerLimits limits = {}) {
    server.emplace(NewsServerOptions{.limits = limits, .archives = folder});
    server->start();
    return *server;
  }
  // The answer to one request on a connection of its own.
  RawHttpClient::Response ask(const std::string& raw, bool head = false) {
    RawHttpClient client(server->ws_server());
    client.send(raw);
    return client.read(head);
  }

  fs::path folder;
  const std::string small = seeded_bytes(1000, 1);
  std::optional<NewsServer> server;
};

TEST(HttpDateTest, ReadsTheThreeFormsAndRefusesTheRest) {
  const HttpTime t = std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} + 8h + 49min + 37s;
  EXPECT_EQ(format_http_date(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(parse_http_date(text), t) << text;
  for (const char* text : {"", "yesterday", "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                           "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT"})
    EXPECT_FALSE(parse_http_date(text)) << text;
}

TEST_F(FileServerTest, RangesAreAnsweredWithTheirPartOrTheWholeFileOr416) {
  start();
  const auto head = ask(get_request("/a.zip", "", "HEAD"), true);
  const std::string etag = field(head, http::field::etag), modified = field(head, http::field::last_modified);
  ASSERT_EQ(etag.front(), '"');
  const auto modified_at = parse_http_date(modified);
  ASSERT_TRUE(modified_at);
  const std::string hour_before = format_http_date(*modified_at - 1h);

  const struct {
    std::string lines;
    unsigned status;
    std::string content_range;  // "": none
    std::size_t first, length;  // of the body
  } cases[] = {
      {"", 200, "", 0, 1000},
      {"Range: bytes=0-9\r\n", 206, "bytes 0-9/1000", 0, 10},
      {"Range: bytes=990-\r\n", 206, "bytes 990-999/1000", 990, 10},
      {"Range: bytes=-10\r\n", 206, "bytes 990-999/1000", 990, 10},
      {"Range: bytes=995-5000\r\n", 206, "bytes 995-999/1000", 995, 5},
      {"Range: bytes=-5000\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=999-999\r\n", 206, "bytes 999-999/1000", 999, 1},
      {"Range: bytes=1000-\r\n", 416, "bytes */1000", 0, 0},
      {"Range: bytes=-0\r\n", 416, "bytes */1000", 0, 0},
      {"Range: bytes=0-1,5-6\r\n", 200, "", 0, 1000},
      {"Range: items=0-9\r\n", 200, "", 0, 1000},
      {"Range: bytes=x-9\r\n", 200, "", 0, 1000},
      {"Range: bytes=9-x\r\n", 200, "", 0, 1000},
      {"Range: bytes=9-2\r\n", 200, "", 0, 1000},
      {"Range: bytes=10-20\r\nIf-Range: " + etag + "\r\n", 206, "bytes 10-20/1000", 10, 11},
      {"Range: bytes=10-20\r\nIf-Range: \"another\"\r\n", 200, "", 0, 1000},
      {"Range: bytes=10-20\r\nIf-Range: W/" + etag + "\r\n", 200, "", 0, 1000},
      {"Range: bytes=10-20\r\nIf-Range: " + modified + "\r\n", 206, "bytes 10-20/1000", 10, 11},
      {"Range: bytes=10-20\r\nIf-Range: " + hour_before + "\r\n", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const auto r = ask(get_request("/a.zip", c.lines));
    EXPECT_EQ(r.result_int(), c.status);
    EXPECT_EQ(field(r, http::field::content_range), c.content_range);
    EXPECT_TRUE(parse_http_date(field(r, http::field::date)));
    if (c.status == 416) continue;
    EXPECT_TRUE(r.body() == small.substr(c.first, c.length)) << r.body().size() << " bytes";
    EXPECT_EQ(field(r, http::field::accept_ranges), "bytes");
    EXPECT_EQ(field(r, http::field::etag), etag);
    EXPECT_EQ(field(r, http::field::last_modified), modified);
    // HEAD: the same header, no body.
    const auto h = ask(get_request("/a.zip", c.lines, "HEAD"), true);
    EXPECT_EQ(h.result_int(), c.status);
    EXPECT_EQ(field(h, http::field::content_length), std::to_string(c.length));
    EXPECT_EQ(field(h, http::field::content_range), c.content_range);
  }
}

TEST_F(FileServerTest, ValidatorsOfTheServedVersionAreAnswered304WithoutABody) {
  start();
  const auto head = ask(get_request("/a.zip", "", "HEAD"), true);
  const std::string etag = field(head, http::field::etag), modified = field(head, http::field::last_modified);
  const auto at = parse_http_date(modified);
  ASSERT_TRUE(at);
  const std::string before = format_http_date(*at - 1h), after = format_http_date(*at + 1h);
  // "Fri, 02 Jan 2026 03:04:05 GMT" written as asctime does: "Fri Jan  2 03:04:05 2026".
  const std::string asctime_form = modified.substr(0, 3) + " " + modified.substr(8, 3) + " " +
                                   (modified[5] == '0' ? " " + modified.substr(6, 1) : modified.substr(5, 2)) + " " +
                                   modified.substr(17, 8) + " " + modified.substr(12, 4);

  const struct {
    std::string lines;
    unsigned status;
  } cases[] = {
      {"If-None-Match: " + etag + "\r\n", 304},
      {"If-None-Match: \"another\"\r\n", 200},
      {"If-None-Match: *\r\n", 304},
      {"If-None-Match: \"x\", W/" + etag + "\r\n", 304},  // in a list, and compared weakly
      {"If-None-Match: \"x\", \"y\"\r\n", 200},
      {"If-Modified-Since: " + modified + "\r\n", 304},
      {"If-Modified-Since: " + after + "\r\n", 304},
      {"If-Modified-Since: " + before + "\r\n", 200},
      {"If-Modified-Since: " + asctime_form + "\r\n", 304},
      {"If-Modified-Since: not a date\r\n", 200},
      {"If-None-Match: \"another\"\r\nIf-Modified-Since: " + after + "\r\n", 200},  // the tag decides
      {"If-None-Match: " + etag + "\r\nIf-Modified-Since: " + before + "\r\n", 304},
      {"If-None-Match: " + etag + "\r\nRange: bytes=0-9\r\n", 304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    for (const char* method : {"GET", "HEAD"}) {
      RawHttpClient client(server->ws_server());
      client.send(get_request("/a.zip", c.lines, method) + get_request("/a.zip"));
      const auto r = client.read(std::string(method) == "HEAD");
      EXPECT_EQ(r.result_int(), c.status) << method;
      EXPECT_EQ(field(r, http::field::etag), etag);
      EXPECT_TRUE(parse_http_date(field(r, http::field::date)));
      if (c.status == 304) {
        EXPECT_EQ(field(r, http::field::content_length), "");
      }
      // Nothing of a body follows a 304: the next answer on the connection is read whole.
      const auto next = client.read();
      EXPECT_EQ(next.result_int(), 200u);
      EXPECT_TRUE(next.body() == small);
    }
  }
}

TEST_F(FileServerTest, RequestsOnOneConnectionAreAnsweredInTurnUpToTheBound) {
  start();
  {  // one after the other
    RawHttpClient client(server->ws_server());
    for (int i = 0; i < 3; ++i) {
      client.send(get_request("/a.zip"));
      const auto r = client.read();
      EXPECT_EQ(r.result_int(), 200u);
      EXPECT_TRUE(r.body() == small);
      EXPECT_TRUE(r.keep_alive());
    }
  }
  {  // pipelined, answered in order, then the closing one
    RawHttpClient client(server->ws_server());
    client.send(get_request("/a.zip", "Range: bytes=0-0\r\n") + get_request("/missing.zip") +
                get_request("/a.zip", "", "HEAD") + get_request("/a.zip", "Range: bytes=1-1\r\nConnection: close\r\n") +
                get_request("/a.zip"));
    EXPECT_EQ(client.read().body(), small.substr(0, 1));
    EXPECT_EQ(client.read().result_int(), 404u);
    EXPECT_EQ(field(client.read(true), http::field::content_length), "1000");
    const auto last = client.read();
    EXPECT_EQ(last.body(), small.substr(1, 1));
    EXPECT_FALSE(last.keep_alive());
    bool closed = false;
    EXPECT_EQ(client.read_to_end(&closed), "");
    EXPECT_TRUE(closed);
  }
  struct Case {
    const char* name;
    const char* version;
    std::string lines;
    std::size_t answered;  // of three requests sent one after the other
  };
  NewsServerLimits limits;
  limits.max_requests_per_connection = 2;
  start(limits);
  for (const Case& c : {Case{"the bound", "HTTP/1.1", "", 2}, Case{"HTTP/1.0", "HTTP/1.0", "", 1},
                        Case{"HTTP/1.0 kept alive", "HTTP/1.0", "Connection: keep-alive\r\n", 2}}) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server->ws_server());
    for (std::size_t i = 0; i < c.answered; ++i) {
      client.send(get_request("/a.zip", c.lines, "GET", c.version));
      const auto r = client.read();
      EXPECT_TRUE(r.body() == small);
      EXPECT_EQ(r.keep_alive(), i + 1 < c.answered);
    }
    bool closed = false;
    EXPECT_EQ(client.read_to_end(&closed), "");
    EXPECT_TRUE(closed);
  }
}

TEST_F(FileServerTest, AnIdleConnectionIsClosedAndAnUpgradeMayFollowAFile) {
  NewsServerLimits limits;
  limits.keep_alive_timeout = 200ms;
  start(limits);
  RawHttpClient idle(server->ws_server());
  idle.send(get_request("/a.zip"));
  EXPECT_TRUE(idle.read().body() == small);
  bool closed = false;
  EXPECT_EQ(idle.read_to_end(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(server->stats().timed_out, 0u);  // ending a kept-alive connection is no fault

  RawHttpClient client(server->ws_server());
  client.send(get_request("/a.zip"));
  EXPECT_TRUE(client.read().body() == small);
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(client.socket());
  boost::beast::websocket::response_type upgraded;
  ws.handshake(upgraded, server->ws_server(), "/");
  EXPECT_TRUE(parse_http_date(field(upgraded, http::field::date))) << "the 101 has its Date too";
  ws.text(true);
  ws.write(boost::asio::buffer(std::string("getNews")));
  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), R"({"content":[],"type":"news"})");
  EXPECT_EQ(server->session_count(), 1u);
}

// A client that sends more during a download (a stray line end, its next request) while the
// server means to close after this answer: closing with that input unread would reset the
// connection and discard the end of the body on its way.
TEST_F(FileServerTest, BytesSentDuringADownloadNeverCutItsBody) {
  const std::string big = seeded_bytes(10 * 1024 * 1024, 2);
  std::ofstream(folder / "big.zip", std::ios::binary) << big;
  start();
  const std::string last = get_request("/a.zip", "Connection: close\r\n");
  const struct {
    const char* name;
    std::string first_lines, extra, later;  // later: sent once the extra bytes are in
    bool answered_twice;
  } cases[] = {
      {"a line end", "Connection: close\r\n", "\r\n", "", false},
      {"a second request", "Connection: close\r\n", get_request("/a.zip"), "", false},
      {"a pipelined request", "", last, "", true},
      {"a line end, kept alive", "", "\r\n", last, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server->ws_server(), 64 * 1024);  // the server cannot be done long before
    client.send(get_request("/big.zip", c.first_lines));
    ASSERT_EQ(client.read_header().get().result_int(), 200u);
    client.send(c.extra);
    std::this_thread::sleep_for(100ms);  // the bytes are in, the server still sending
    if (!c.later.empty()) client.send(c.later);
    bool closed = false;
    const std::string rest = client.read_to_end(&closed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(client.was_reset());
    ASSERT_GE(rest.size(), big.size());
    EXPECT_TRUE(rest.compare(0, big.size(), big) == 0);
    const std::string after = rest.substr(big.size());
    if (c.answered_twice)
      EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after.substr(0, 40);
    else
      EXPECT_EQ(after, "");
  }
}

// Clients that go in the middle of a download: the server's writes then fail (on Linux with
// SIGPIPE, which would end the process it runs in), and it serves on.
TEST_F(FileServerTest, ClientsThatGoDuringADownloadLeaveTheServerServing) {
  std::ofstream(folder / "big.zip", std::ios::binary) << seeded_bytes(10 * 1024 * 1024, 5);
  start();
  for (int i = 0; i < 20; ++i) {
    RawHttpClient client(server->ws_server(), 64 * 1024);
    client.send(get_request("/big.zip"));
    ASSERT_EQ(client.read_header().get().result_int(), 200u);
    if (i % 2) {  // as curl does when it is stopped: the rest, unread, resets the connection
      boost::system::error_code ignored;
      client.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
  }
  EXPECT_TRUE(test::eventually([&] { return server->stats().connections == 0; }));
  EXPECT_TRUE(ask(get_request("/a.zip")).body() == small);
}

}  // namespace
}  // namespace qfu
