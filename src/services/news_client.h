#pragma once
// The WebSocket connection to the news server and the latest lists it has sent.
//
// run() connects and then runs the connection on the calling thread (the news thread), which
// also delivers opened(), received_message() and closed(). send(), close() and abandon() may be
// called from any thread: they are handed to the connection's own thread, so every write
// (messages and the closing handshake) goes out from that one thread, one after the other.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "services/firmware_list.h"
#include "services/json.h"

namespace qfu {

// A send refused or lost because the connection is closing or closed.
class ConnectionClosed : public Failure {
 public:
  ConnectionClosed() : Failure("connection closed") {}
};

// The two lists as the client holds them: each is replaced whole, by a new object, only when a
// message brings a value that differs from the one held; nullptr: nothing yet.
struct NewsLists {
  std::shared_ptr<const Json> news;
  std::shared_ptr<const FirmwareList> firmwares;
};

// The largest message taken from the server (the WebSocket layer's bound); a larger one ends the
// connection, and nothing of it is kept.
inline constexpr std::size_t kNewsMessageLimit = 16 * 1024 * 1024;

class NewsClient : public std::enable_shared_from_this<NewsClient> {
 public:
  // `url` is "ws://" or "wss://" followed by host[:port][/path] (ws_address.h); over wss the
  // server's certificate must chain to one of the system's roots (tls_roots.h) and name the host.
  // `protocols` are offered in their order.
  NewsClient(std::string url, std::vector<std::string> protocols);
  ~NewsClient();
  NewsClient(const NewsClient&) = delete;
  NewsClient& operator=(const NewsClient&) = delete;

  // Both lists nothing, not connected.
  void initialize();

  // Called by the connection.
  void opened();
  void closed(int code, const std::string& reason);
  // Parses one message and keeps its "content"; throws Failure("received broken data"). A
  // message with the very text of the one that gave a list its value is not parsed again.
  void received_message(std::string_view msg);

  bool is_connected() const;
  // Whether the connection ended because the server sent a message larger than
  // kNewsMessageLimit.
  bool message_too_big() const { return message_too_big_; }
  // {"news": the news list or null, "firmwares": the firmware list or null}
  Json get_news() const;
  // The lists themselves, shared, not copied.
  NewsLists lists() const;
  // Called after a message changed a list's value, on the thread that received it. Set before
  // run().
  void on_lists_changed(std::function<void()> changed) { lists_changed_ = std::move(changed); }
  // Called once the opening handshake has succeeded (is_connected() is true by then), on the
  // connection's thread. Set before run(); it must not throw.
  void on_opened(std::function<void()> opened) { opened_ = std::move(opened); }

  // Opens the TCP connection (and its TLS), performs the opening handshake and runs the
  // connection until it has closed. Throws when the connection could not be made; returns once it
  // has closed.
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

  // The text of the message that gave each list its value, as its hash and its length.
  struct TextMark {
    std::size_t hash = 0;
    std::size_t size = 0;
    bool set = false;
    bool operator==(const TextMark&) const = default;
  };

  mutable std::mutex lists_mutex_;
  NewsLists lists_;
  TextMark news_text_;
  TextMark firmware_text_;
  std::function<void()> lists_changed_;
  std::function<void()> opened_;
  std::atomic<bool> is_connected_{false};
  std::atomic<bool> message_too_big_{false};
};

}  // namespace qfu
