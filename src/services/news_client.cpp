#include "services/news_client.h"

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <source_location>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/news_message.h"
#include "services/tls_roots.h"
#include "services/ws_address.h"

namespace qfu {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr std::size_t kLargeMessage = 1024 * 1024;

// One message on its way out; settled once, by its write or by the end of the connection.
struct Outgoing {
  explicit Outgoing(std::string t) : text(std::move(t)) {}
  void settle(bool written) {
    if (settled.exchange(true)) return;
    if (written)
      done.set_value();
    else
      done.set_exception(std::make_exception_ptr(ConnectionClosed()));
  }
  std::string text;
  std::promise<void> done;
  std::atomic<bool> settled{false};
};

std::string join_protocols(const std::vector<std::string>& protocols) {
  std::string out;
  for (const auto& p : protocols) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Puts `fresh` in `slot` when its value differs from the one held there, and notes the text it
// came from in either case. Compared outside the lock: only the receiving thread replaces a list.
template <class List, class Mark>
bool keep_if_changed(std::mutex& mutex, std::shared_ptr<const List>& slot, Mark& text, std::shared_ptr<const List> fresh,
                     const Mark& mark) {
  std::shared_ptr<const List> held;
  {
    std::lock_guard lock(mutex);
    held = slot;
  }
  const bool changed = !held || !(*held == *fresh);
  std::lock_guard lock(mutex);
  text = mark;
  if (changed) slot = std::move(fresh);
  return changed;
}

}  // namespace

// The connection, as one object with a handler per asynchronous step; each handler looks at its
// error first. Everything but the members under `mutex` belongs to the connection's thread. The
// WebSocket runs over plain TCP (ws://) or over TLS (wss://): one of `plain` and `secure` is made
// by run(), and each step works on whichever it is.
struct NewsClient::Connection {
  using PlainWs = websocket::stream<beast::tcp_stream>;
  using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  net::io_context ioc{1};
  tcp::resolver resolver{ioc};
  std::optional<ssl::context> tls;  // before `secure`, which uses it
  std::optional<PlainWs> plain;
  std::optional<SecureWs> secure;
  beast::flat_buffer buffer;

  // Shared with the sending threads.
  std::mutex mutex;
  bool accepting = false;  // sends are taken
  bool abandoned = false;
  std::deque<std::shared_ptr<Outgoing>> queued;
  std::shared_ptr<Outgoing> writing;

  // Only on the connection's thread.
  NewsClient* client = nullptr;
  WsAddress address;
  std::string offered;  // the subprotocols, as the handshake offers them
  bool closing = false;
  bool was_opened = false;
  std::string connect_error;  // why the connection could not be made

  // Runs `step` on the WebSocket stream, whichever it is.
  template <class Step>
  void on_ws(Step&& step) {
    if (secure)
      step(*secure);
    else if (plain)
      step(*plain);
  }
  beast::tcp_stream& tcp_layer() {
    return secure ? beast::get_lowest_layer(*secure) : beast::get_lowest_layer(*plain);
  }

  // Makes the stream for `address`: for wss://, a TLS client of at least TLS 1.2 that checks the
  // peer's certificate against the system's roots and against the host (a name, sent as SNI too,
  // or an IP literal).
  void make_stream() {
    if (!address.tls) {
      plain.emplace(ioc);
      return;
    }
    tls.emplace(ssl::context::tls_client);
    SSL_CTX* ctx = tls->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) throw Failure("cannot ask for TLS 1.2 at least");
    trust_system_roots(ctx);
    tls->set_verify_mode(ssl::verify_peer);
    secure.emplace(ioc, *tls);
    SSL* ssl_handle = secure->next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    beast::error_code not_ip;
    net::ip::make_address(address.host, not_ip);
    const bool checked =
        not_ip ? SSL_set_tlsext_host_name(ssl_handle, address.host.c_str()) == 1 &&
                     X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), address.host.size()) == 1
               : X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str()) == 1;
    if (!checked) throw Failure("cannot check the certificate against " + address.host);
  }

  // The connection could not be made at `step`. Nothing is left to do, but the stream's handshake
  // timer would keep run() going until it expires (30 s after a declined handshake): stopped here.
  void fail_to_connect(const char* step, const std::string& why,
                       std::source_location where = std::source_location::current()) {
    log_failed_call(step, address.host + ":" + address.port + ": " + why, where);
    connect_error = why;
    ioc.stop();
  }

  void start() {
    resolver.async_resolve(address.host, address.port,
                           [this](beast::error_code ec, tcp::resolver::results_type found) { on_resolve(ec, found); });
  }

  void on_resolve(beast::error_code ec, const tcp::resolver::results_type& found) {
    if (ec) return fail_to_connect("resolve", ec.message());
    tcp_layer().expires_after(kConnectTimeout);
    tcp_layer().async_connect(found, [this](beast::error_code ec, const tcp::endpoint&) { on_connect(ec); });
  }

  void on_connect(beast::error_code ec) {
    if (ec) return fail_to_connect("connect", ec.message());
    if (!secure) return start_handshake();
    // The TLS handshake is bounded like the connection.
    tcp_layer().expires_after(kConnectTimeout);
    secure->next_layer().async_handshake(ssl::stream_base::client, [this](beast::error_code ec) { on_tls_handshake(ec); });
  }

  void on_tls_handshake(beast::error_code ec) {
    if (ec) {
      // OpenSSL's own reason for a certificate it refused (untrusted, another host's, expired).
      const long verified = SSL_get_verify_result(secure->next_layer().native_handle());
      std::string why = ec.message();
      if (verified != X509_V_OK) why += ": " + std::string(X509_verify_cert_error_string(verified));
      return fail_to_connect("TLS handshake", why);
    }
    start_handshake();
  }

  void start_handshake() {
    tcp_layer().expires_never();
    on_ws([this](auto& ws) {
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      ws.set_option(websocket::stream_base::decorator([protocols = offered](websocket::request_type& req) {
        if (!protocols.empty()) req.set(beast::http::field::sec_websocket_protocol, protocols);
      }));
      ws.read_message_max(kNewsMessageLimit);
      ws.text(true);
      ws.async_handshake(address.host_header, address.path, [this](beast::error_code ec) { on_handshake(ec); });
    });
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail_to_connect("handshake", ec.message());
    {
      std::lock_guard lock(mutex);
      accepting = !abandoned;
    }
    was_opened = true;
    client->opened();
    read_next();
    pump();
  }

  void read_next() {
    on_ws([this](auto& ws) { ws.async_read(buffer, [this](beast::error_code ec, std::size_t) { on_read(ec); }); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      stop_accepting();
      if (ec == websocket::error::message_too_big) {
        // The connection is failed by the WebSocket layer (close code 1009): nothing of the
        // message is kept.
        client->message_too_big_ = true;
        spdlog::warn("the news server sent a message larger than {} MiB; the connection was closed",
                     kNewsMessageLimit / (1024 * 1024));
      }
      const bool closed_cleanly = ec == websocket::error::closed;
      websocket::close_reason why;
      on_ws([&why](auto& ws) { why = ws.reason(); });
      client->closed(closed_cleanly ? static_cast<int>(why.code) : 1006,
                     closed_cleanly ? std::string(why.reason.c_str()) : ec.message());
      beast::error_code ignored;
      tcp_layer().socket().close(ignored);
      return;
    }
    const auto data = buffer.cdata();
    try {
      client->received_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception& e) {
      spdlog::debug("news message refused: {}", e.what());
    }
    buffer.consume(buffer.size());
    // A large message's room is given back until the next one comes, rather than held resident
    // all the while: the same room is reserved again at once, and the system backs it with memory
    // only as the next message is written into it.
    if (buffer.capacity() > kLargeMessage) {
      const std::size_t room = buffer.capacity();
      buffer.shrink_to_fit();
      buffer.reserve(room);
    }
    read_next();
  }

  // Writes go out one at a time, in the order they were handed over.
  void pump() {
    std::shared_ptr<Outgoing> next;
    {
      std::lock_guard lock(mutex);
      if (writing || queued.empty()) return;
      next = writing = queued.front();
      queued.pop_front();
    }
    on_ws([this, &next](auto& ws) {
      ws.async_write(net::buffer(next->text), [this, next](beast::error_code ec, std::size_t) { on_write(ec, next); });
    });
  }

  void on_write(beast::error_code ec, const std::shared_ptr<Outgoing>& sent) {
    {
      std::lock_guard lock(mutex);
      writing.reset();
    }
    sent->settle(!ec);
    if (ec) spdlog::debug("news message not sent: {}", ec.message());
    pump();
  }

  void start_closing() {
    on_ws([this](auto& ws) {
      if (closing || !ws.is_open()) return;
      closing = true;
      ws.async_close(websocket::close_code::normal, [](beast::error_code ec) {
        if (ec) spdlog::debug("closing handshake failed: {}", ec.message());
      });
    });
  }

  // After the connection's thread is done: nothing runs on it any more.
  void settle_unsent() {
    std::deque<std::shared_ptr<Outgoing>> unsent;
    {
      std::lock_guard lock(mutex);
      accepting = false;
      unsent.swap(queued);
      if (writing) unsent.push_back(std::move(writing));
    }
    for (auto& o : unsent) o->settle(false);
    if (!plain && !secure) return;
    beast::error_code ignored;
    tcp_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer().socket().close(ignored);
  }

  void stop_accepting() {
    std::lock_guard lock(mutex);
    accepting = false;
  }
};

NewsClient::NewsClient(std::string url, std::vector<std::string> protocols)
    : url_(std::move(url)), protocols_(std::move(protocols)), conn_(std::make_unique<Connection>()) {}

NewsClient::~NewsClient() = default;

void NewsClient::initialize() {
  std::lock_guard lock(lists_mutex_);
  lists_ = {};
  news_text_ = {};
  firmware_text_ = {};
  is_connected_ = false;
}

void NewsClient::opened() {
  is_connected_ = true;
  if (opened_) opened_();
}

void NewsClient::closed(int code, const std::string& reason) {
  is_connected_ = false;
  spdlog::debug("news connection closed: {} {}", code, reason);
}

void NewsClient::received_message(std::string_view msg) {
  // The server answers every request with the whole list, mostly unchanged: the same text again
  // is known by its hash and length and is not parsed a second time.
  const TextMark mark{std::hash<std::string_view>{}(msg), msg.size(), true};
  {
    std::lock_guard lock(lists_mutex_);
    if (mark == news_text_ || mark == firmware_text_) return;
  }
  NewsMessage message = parse_news_message(msg);
  const bool changed = message.is_news
                           ? keep_if_changed(lists_mutex_, lists_.news, news_text_, std::move(message.news), mark)
                           : keep_if_changed(lists_mutex_, lists_.firmwares, firmware_text_, std::move(message.firmwares), mark);
  if (changed && lists_changed_) lists_changed_();
}

bool NewsClient::is_connected() const { return is_connected_; }

NewsLists NewsClient::lists() const {
  std::lock_guard lock(lists_mutex_);
  return lists_;
}

Json NewsClient::get_news() const {
  const NewsLists held = lists();
  return Json{{"news", held.news ? *held.news : Json()}, {"firmwares", held.firmwares ? held.firmwares->value() : Json()}};
}

void NewsClient::run() {
  Connection& c = *conn_;
  c.client = this;
  c.address = parse_ws_address(url_);
  c.offered = join_protocols(protocols_);
  c.make_stream();
  c.start();
  c.ioc.run();
  c.settle_unsent();
  if (is_connected_) closed(1006, "connection given up");
  if (!c.was_opened) {
    throw Failure(!c.connect_error.empty() ? "cannot connect: " + c.connect_error : std::string("connection given up"));
  }
}

void NewsClient::send(const std::string& text) {
  Connection& c = *conn_;
  auto out = std::make_shared<Outgoing>(text);
  auto written = out->done.get_future();
  {
    std::lock_guard lock(c.mutex);
    if (!c.accepting) throw ConnectionClosed();
    c.queued.push_back(out);
  }
  net::post(c.ioc, [&c] { c.pump(); });
  written.get();
}

void NewsClient::close() {
  Connection& c = *conn_;
  c.stop_accepting();
  net::post(c.ioc, [&c] { c.start_closing(); });
}

void NewsClient::abandon() {
  Connection& c = *conn_;
  {
    std::lock_guard lock(c.mutex);
    c.abandoned = true;
    c.accepting = false;
  }
  c.ioc.stop();
}

}  // namespace qfu
