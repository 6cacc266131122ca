#pragma once
// One WebSocket client of the news server: answers its requests, sends what is pushed, and drops
// it when it lets too much pile up, takes too long over one message or goes silent.
//
// The news and the firmware messages each carry their whole list, so a client needs only the
// latest of each: one that waits behind the message being written is replaced by a newer one of
// its kind, and a message already on its way to the client is not queued again. However often a
// client asks and however many pushes come, no more than one of each waits for it, whatever its
// size; only other messages can pile up, and they are what the queue's bound counts.
//
// The session runs over a plain or a TLS connection (server_stream.h); the server reaches either
// through this interface.

#include <atomic>
#include <memory>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server_core.h"
#include "server_stream.h"

namespace qfu {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  virtual ~WsSession() = default;

  enum class Kind { news, firmwares, other };
  // Queues one message; a client whose queue would grow beyond its bound is dropped instead.
  virtual void send(SharedMessage message, Kind kind) = 0;
  virtual void close() = 0;
  // The closing handshake with 1001 (going away): the server is stopping.
  virtual void go_away() = 0;
  // On any thread: whether messages are still sent to it (from the start of the handshake).
  bool is_open() const { return open_ && !closing_; }
  // The strand that every handler of this session runs on.
  virtual net::any_io_executor executor() = 0;

 protected:
  std::atomic<bool> open_{false};  // written on the strand, read anywhere
  std::atomic<bool> closing_{false};
};

// Makes the session for the upgrade `request` read on `stream`, performs the opening handshake
// answering it, then serves.
void start_ws_session(NewsServer::Impl& server, PlainStream stream, ConnectionSlot slot,
                      boost::beast::http::request<boost::beast::http::string_body> request);
void start_ws_session(NewsServer::Impl& server, TlsStream stream, ConnectionSlot slot,
                      boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace qfu
