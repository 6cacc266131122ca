#pragma once
// One WebSocket client of the news server: answers its requests, sends what is pushed, and drops
// it when it lets too much pile up, takes too long over one message or goes silent.
//
// The news and the firmware messages each carry their whole list, so a client needs only the
// latest of each: one that waits behind the message being written is replaced by a newer one of
// its kind, and a message already on its way to the client is not queued again. However often a
// client asks and however many pushes come, no more than one of each waits for it, whatever its
// size; only other messages can pile up, and they are what the queue's bound counts.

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
  bool is_open() const { return open_ && !closing_; }

 private:
  void read();
  void write_next();
  void drop();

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
  net::steady_timer send_timer_;
  // The write that the send timer is for (0: none). A timer whose wait ended in the same turn as
  // its write finds another number here and drops nobody.
  std::uint64_t timed_write_ = 0, writes_started_ = 0;
  bool open_ = false;
  bool closing_ = false;
  std::optional<std::list<WsSession*>::iterator> listed_;
};

}  // namespace qfu
