#pragma once
// The WebSocket connection to the news server and the latest lists it has sent.
//
// run() connects and then runs the connection on the calling thread (the news thread), which
// also delivers opened(), received_message() and closed(). send(), close() and abandon() may be
// called from any thread: they are handed to the connection's own thread, so every write
// (messages and the closing handshake) goes out from that one thread, one after the other.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "services/json.h"

namespace qfu {

// A send refused or lost because the connection is closing or closed.
class ConnectionClosed : public Failure {
 public:
  ConnectionClosed() : Failure("connection closed") {}
};

class NewsClient : public std::enable_shared_from_this<NewsClient> {
 public:
  // `url` is "ws://" followed by host[:port][/path]; `protocols` are offered in their order.
  NewsClient(std::string url, std::vector<std::string> protocols);
  ~NewsClient();
  NewsClient(const NewsClient&) = delete;
  NewsClient& operator=(const NewsClient&) = delete;

  // Both lists nothing, not connected.
  void initialize();

  // Called by the connection.
  void opened();
  void closed(int code, const std::string& reason);
  // Parses one message and keeps its "content"; throws Failure("received broken data").
  void received_message(const std::string& msg);

  bool is_connected() const;
  // {"news": the news list or null, "firmwares": the firmware list or null}
  Json get_news() const;

  // Opens the TCP connection, performs the opening handshake and runs the connection until it
  // has closed. Throws when the connection could not be made; returns once it has closed.
  void run();
  // Sends one text message and waits until it has been written. Throws ConnectionClosed when the
  // connection is not open or closes before the message is out.
  void send(const std::string& text);
  // Starts the closing handshake; later sends are refused.
  void close();
  // Gives the connection up at once: the socket is shut down without a closing handshake and
  // run() returns. Also refuses a run() that has not begun yet.
  void abandon();

  const std::string& url() const { return url_; }

 private:
  struct Connection;

  std::string url_;
  std::vector<std::string> protocols_;
  std::unique_ptr<Connection> conn_;

  mutable std::mutex lists_mutex_;
  Json news_list_;      // null: nothing
  Json firmware_list_;  // null: nothing
  std::atomic<bool> is_connected_{false};
};

}  // namespace qfu
