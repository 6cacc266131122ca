#include "ws_session.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "http_date.h"

namespace qfu {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// The subprotocol answered: "http-only" when offered, else the first one offered.
std::string pick_protocol(const std::string& offered) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (begin < offered.size()) {
    std::size_t end = std::min(offered.find(',', begin), offered.size());
    std::string name = offered.substr(begin, end - begin);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
    begin = end + 1;
  }
  for (const auto& n : names)
    if (n == "http-only") return n;
  return names.empty() ? std::string() : names.front();
}

}  // namespace

template <class Stream>
class WsSessionOn final : public WsSession {
 public:
  WsSessionOn(NewsServer::Impl& server, Stream stream, ConnectionSlot slot);
  ~WsSessionOn() override;

  void start(http::request<http::string_body> request);
  void send(SharedMessage message, Kind kind) override;
  void close() override;
  void go_away() override;
  net::any_io_executor executor() override { return ws_.get_executor(); }

 private:
  std::shared_ptr<WsSessionOn> shared() { return std::static_pointer_cast<WsSessionOn>(shared_from_this()); }
  void read();
  void write_next();
  void watch_write(net::steady_timer::time_point until);
  void drop();
  void close_with(websocket::close_reason reason);
  void start_close(const websocket::close_reason& reason);

  NewsServer::Impl& server_;
  ConnectionSlot slot_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  struct Outgoing {
    SharedMessage message;
    Kind kind;
  };
  std::deque<Outgoing> outgoing_;  // the front one is being written
  std::size_t queued_bytes_ = 0;   // of the other messages waiting behind it
  // Bounds each write by send_timeout without a timer set and cancelled per message: armed by the
  // first write for its end, it looks at the write in progress when it rings, and waits again
  // for that write's end (or not at all when none is in progress).
  net::steady_timer send_timer_;
  bool send_timer_armed_ = false;
  bool writing_ = false;
  net::steady_timer::time_point write_started_{};
  bool handshake_done_ = false;
  std::optional<websocket::close_reason> pending_close_;  // asked for during the handshake
  std::optional<std::list<WsSession*>::iterator> listed_;
};

template <class Stream>
WsSessionOn<Stream>::WsSessionOn(NewsServer::Impl& server, Stream stream, ConnectionSlot slot)
    : server_(server), slot_(std::move(slot)), ws_(std::move(stream)), send_timer_(ws_.get_executor()) {}

template <class Stream>
WsSessionOn<Stream>::~WsSessionOn() {
  if (!listed_) return;
  std::lock_guard lock(server_.sessions_mutex);
  server_.sessions.erase(*listed_);
}

template <class Stream>
void WsSessionOn<Stream>::start(http::request<http::string_body> request) {
  const std::string offered(request[http::field::sec_websocket_protocol]);
  server_.note_protocols(offered);
  const std::string chosen = pick_protocol(offered);

  beast::get_lowest_layer(ws_).expires_never();  // the WebSocket stream keeps its own time
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = server_.limits.request_timeout;
  timeouts.idle_timeout = server_.limits.idle_timeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(server_.limits.max_message_bytes);
  ws_.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
    // Like every HTTP answer of the server, the handshake's answer carries the Date.
    res.set(http::field::date,
            format_http_date(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
    if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
  }));
  ws_.text(true);
  ws_.auto_fragment(false);  // a message goes out as one frame, header and text in one write

  {
    std::lock_guard lock(server_.sessions_mutex);
    listed_ = server_.sessions.insert(server_.sessions.end(), this);
  }
  // Counted as open, and taking messages, before the handshake is answered: a client that has its
  // answer is counted, and what is sent meanwhile goes out once the handshake is done. Deafness
  // too is taken now.
  open_ = true;
  const bool deaf = server_.deaf;
  ws_.async_accept(request, [self = shared(), deaf](beast::error_code ec) {
    if (ec) {
      if (ec == beast::error::timeout) ++self->server_.counters.timed_out;
      self->open_ = false;
      self->outgoing_.clear();
      self->queued_bytes_ = 0;
      return;
    }
    self->handshake_done_ = true;
    if (deaf) {
      std::lock_guard lock(self->server_.sessions_mutex);
      self->server_.deaf_sessions.push_back(self);
    } else {
      self->read();
    }
    if (self->pending_close_)
      self->start_close(*self->pending_close_);
    else if (self->server_.shutting_down)
      self->go_away();  // it may have missed the call to all
    else if (!self->outgoing_.empty())
      self->write_next();
  });
}

template <class Stream>
void WsSessionOn<Stream>::read() {
  ws_.async_read(buffer_, [self = shared()](beast::error_code ec, std::size_t) {
    if (ec) {
      if (ec == beast::error::timeout) ++self->server_.counters.timed_out;
      self->open_ = false;
      return;
    }
    const std::string msg = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->server_.note_request(msg);
    if (msg == "getNews")
      self->send(self->server_.message_of("news"), Kind::news);
    else if (msg == "getFirmwares")
      self->send(self->server_.message_of("firmwares"), Kind::firmwares);
    self->read();
  });
}

template <class Stream>
void WsSessionOn<Stream>::send(SharedMessage message, Kind kind) {
  if (!is_open() || !message) return;
  if (kind != Kind::other) {
    for (std::size_t i = 0; i < outgoing_.size(); ++i) {
      Outgoing& queued = outgoing_[i];
      if (queued.kind != kind) continue;
      if (queued.message == message) return;  // already on its way
      if (i == 0) continue;                   // being written: the newer one follows it
      queued.message = std::move(message);
      return;
    }
  }
  const bool idle = outgoing_.empty();
  if (kind == Kind::other && !idle) {
    if (queued_bytes_ + message->size() > server_.limits.max_queued_bytes) {
      drop();
      return;
    }
    queued_bytes_ += message->size();
  }
  outgoing_.push_back({std::move(message), kind});
  if (idle && handshake_done_) write_next();
}

template <class Stream>
void WsSessionOn<Stream>::write_next() {
  writing_ = true;
  write_started_ = net::steady_timer::clock_type::now();
  if (!send_timer_armed_) watch_write(write_started_ + server_.limits.send_timeout);
  ws_.async_write(net::buffer(*outgoing_.front().message), [self = shared()](beast::error_code ec, std::size_t n) {
    self->server_.counters.bytes_sent += n;
    self->writing_ = false;
    self->outgoing_.pop_front();
    if (ec) {
      self->open_ = false;
      self->outgoing_.clear();
      self->queued_bytes_ = 0;
      self->send_timer_.cancel();
      return;
    }
    if (!self->outgoing_.empty()) {
      const Outgoing& next = self->outgoing_.front();
      if (next.kind == Kind::other) self->queued_bytes_ -= next.message->size();
      self->write_next();
    }
  });
}

template <class Stream>
void WsSessionOn<Stream>::watch_write(net::steady_timer::time_point until) {
  send_timer_armed_ = true;
  send_timer_.expires_at(until);
  send_timer_.async_wait([weak = std::weak_ptr<WsSessionOn>(shared())](beast::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->send_timer_armed_ = false;
    if (ec || !self->writing_) return;
    const auto end = self->write_started_ + self->server_.limits.send_timeout;
    if (net::steady_timer::clock_type::now() >= end)
      self->drop();
    else
      self->watch_write(end);  // a later write is in progress: its own end
  });
}

template <class Stream>
void WsSessionOn<Stream>::drop() {
  if (!open_) return;
  ++server_.counters.dropped;
  open_ = false;
  // The message being written stays until its write has ended; the rest go now.
  while (outgoing_.size() > 1) outgoing_.pop_back();
  queued_bytes_ = 0;
  beast::get_lowest_layer(ws_).close();
}

template <class Stream>
void WsSessionOn<Stream>::close() { close_with(websocket::close_code::normal); }

template <class Stream>
void WsSessionOn<Stream>::go_away() { close_with(websocket::close_reason(websocket::close_code::going_away, "going away")); }

template <class Stream>
void WsSessionOn<Stream>::close_with(websocket::close_reason reason) {
  if (!is_open()) return;
  closing_ = true;
  // What waits behind the message being written would follow the close frame: it goes now.
  while (outgoing_.size() > 1) outgoing_.pop_back();
  queued_bytes_ = 0;
  if (!handshake_done_) {  // nothing is being written yet; the close follows the handshake
    outgoing_.clear();
    pending_close_ = reason;
    return;
  }
  start_close(reason);
}

template <class Stream>
void WsSessionOn<Stream>::start_close(const websocket::close_reason& reason) {
  ws_.async_close(reason, [self = shared()](beast::error_code) { self->open_ = false; });
}

void start_ws_session(NewsServer::Impl& server, PlainStream stream, ConnectionSlot slot,
                      http::request<http::string_body> request) {
  std::make_shared<WsSessionOn<PlainStream>>(server, std::move(stream), std::move(slot))->start(std::move(request));
}

void start_ws_session(NewsServer::Impl& server, TlsStream stream, ConnectionSlot slot,
                      http::request<http::string_body> request) {
  std::make_shared<WsSessionOn<TlsStream>>(server, std::move(stream), std::move(slot))->start(std::move(request));
}

}  // namespace qfu
