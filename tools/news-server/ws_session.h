#pragma once
// One WebSocket client of the news server: answers its requests, sends what is pushed, and drops
// it when it lets too much pile up, takes too long over one message or goes silent.
//
// The news and the firmware messages each carry their whole list, so a client needs only the
// latest of each: one that waits behind the message being written is replaced by a newer one of
// its kind, and a message already on its way to the client is not queued again. However often a
// client asks and however many pushes come, no more than one of each waits for it, whatever its
// size; only other messages can pile up, and they are what the queue's bound counts.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server_core.h"

namespace qfu {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(NewsServer::Impl& server, boost::beast::tcp_stream stream, ConnectionSlot slot);
  ~WsSession();

  // Performs the opening handshake answering `request`, then serves.
  void start(boost::beast::http::request<boost::beast::http::string_body> request);
  enum class Kind { news, firmwares, other };
  // Queues one message; a client whose queue would grow beyond its bound is dropped instead.
  void send(SharedMessage message, Kind kind);
  void close();
  // The closing handshake with 1001 (going away): the server is stopping.
  void go_away();
  // On any thread: whether messages are still sent to it (from the start of the handshake).
  bool is_open() const { return open_ && !closing_; }
  // The strand that every handler of this session runs on.
  net::any_io_executor executor() { return ws_.get_executor(); }

 private:
  void read();
  void write_next();
  void watch_write(net::steady_timer::time_point until);
  void drop();
  void close_with(boost::beast::websocket::close_reason reason);
  void start_close(const boost::beast::websocket::close_reason& reason);

  NewsServer::Impl& server_;
  ConnectionSlot slot_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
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
  std::atomic<bool> open_{false};     // written on the strand, read anywhere
  std::atomic<bool> closing_{false};
  bool handshake_done_ = false;
  std::optional<boost::beast::websocket::close_reason> pending_close_;  // asked for during the handshake
  std::optional<std::list<WsSession*>::iterator> listed_;
};

}  // namespace qfu
