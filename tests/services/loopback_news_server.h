#pragma once
// A small WebSocket news server of the tests' own on 127.0.0.1: it answers "getNews" and
// "getFirmwares" with the message texts the test set, exactly as set (so they may be broken on
// purpose), and can turn deaf: it then reads nothing more, the closing handshake included.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "services/loopback_acceptor.h"

namespace qfu::test {

class LoopbackNewsServer {
 public:
  using tcp = boost::asio::ip::tcp;

  LoopbackNewsServer() : acceptor_([this](tcp::socket& socket, const std::atomic<bool>&) { serve(socket); }) {}

  // host:port, as net.conf's "server" holds it.
  std::string server() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }

  void set_news_message(std::string text) {
    std::lock_guard lock(text_mutex_);
    news_ = std::move(text);
  }
  void set_firmwares_message(std::string text) {
    std::lock_guard lock(text_mutex_);
    firmwares_ = std::move(text);
  }
  // A session turns deaf once its read in progress has ended, that is with the next message.
  void set_deaf(bool deaf) { deaf_ = deaf; }
  // Sessions that read nothing now.
  int deaf_sessions() const { return deaf_sessions_; }
  int sessions() const { return sessions_started_; }
  int requests() const { return requests_; }

 private:
  void serve(tcp::socket& socket) {
    boost::beast::websocket::stream<tcp::socket&> ws(socket);
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return;
    ++sessions_started_;
    ws.text(true);
    while (!acceptor_.stopping()) {
      if (deaf_) {
        ++deaf_sessions_;
        while (deaf_ && !acceptor_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --deaf_sessions_;
        continue;
      }
      boost::beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) return;
      ++requests_;
      const std::string request = boost::beast::buffers_to_string(buffer.data());
      std::string answer;
      {
        std::lock_guard lock(text_mutex_);
        answer = request == "getNews" ? news_ : request == "getFirmwares" ? firmwares_ : std::string();
      }
      if (answer.empty()) continue;
      ws.write(boost::asio::buffer(answer), ec);
      if (ec) return;
    }
  }

  std::atomic<bool> deaf_{false};
  std::atomic<int> sessions_started_{0};
  std::atomic<int> deaf_sessions_{0};
  std::atomic<int> requests_{0};
  std::mutex text_mutex_;  // the answers
  std::string news_, firmwares_;
  LoopbackAcceptor acceptor_;  // last: its threads use what is above
};

}  // namespace qfu::test
