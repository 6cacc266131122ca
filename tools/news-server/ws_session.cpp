#include "ws_session.h"

#include <algorithm>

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

WsSession::WsSession(NewsServer::Impl& server, beast::tcp_stream stream, ConnectionSlot slot)
    : server_(server), slot_(std::move(slot)), ws_(std::move(stream)), send_timer_(server.ioc) {}

WsSession::~WsSession() {
  if (listed_) server_.sessions.erase(*listed_);
}

void WsSession::start(http::request<http::string_body> request) {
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
    if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
  }));
  ws_.text(true);

  listed_ = server_.sessions.insert(server_.sessions.end(), this);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) {
      if (ec == beast::error::timeout) ++self->server_.counters.timed_out;
      return;
    }
    self->open_ = true;
    if (self->server_.deaf)
      self->server_.deaf_sessions.push_back(self);
    else
      self->read();
  });
}

void WsSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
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

void WsSession::send(SharedMessage message, Kind kind) {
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
  if (idle) write_next();
}

void WsSession::write_next() {
  const std::uint64_t write = timed_write_ = ++writes_started_;
  send_timer_.expires_after(server_.limits.send_timeout);
  send_timer_.async_wait([weak = weak_from_this(), write](beast::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock(); self && self->timed_write_ == write) self->drop();
  });
  ws_.async_write(net::buffer(*outgoing_.front().message), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->server_.counters.bytes_sent += n;
    self->timed_write_ = 0;
    self->send_timer_.cancel();
    self->outgoing_.pop_front();
    if (ec) {
      self->open_ = false;
      self->outgoing_.clear();
      self->queued_bytes_ = 0;
      return;
    }
    if (!self->outgoing_.empty()) {
      const Outgoing& next = self->outgoing_.front();
      if (next.kind == Kind::other) self->queued_bytes_ -= next.message->size();
      self->write_next();
    }
  });
}

void WsSession::drop() {
  if (!open_) return;
  ++server_.counters.dropped;
  open_ = false;
  // The message being written stays until its write has ended; the rest go now.
  while (outgoing_.size() > 1) outgoing_.pop_back();
  queued_bytes_ = 0;
  beast::get_lowest_layer(ws_).close();
}

void WsSession::close() {
  if (!is_open()) return;
  closing_ = true;
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->open_ = false; });
}

}  // namespace qfu
