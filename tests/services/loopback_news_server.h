#pragma once
// A small WebSocket news server of the tests' own on 127.0.0.1: it answers "getNews" and
// "getFirmwares" with the message texts the test set, exactly as set (so they may be broken on
// purpose), and can turn deaf: it then reads nothing more, the closing handshake included.

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace qfu::test {

class LoopbackNewsServer {
 public:
  using tcp = boost::asio::ip::tcp;

  LoopbackNewsServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackNewsServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    {
      // A blocking accept does not return when the acceptor is closed: a last connection ends it.
      tcp::socket wake(ioc_);
      wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
      accepting_.join();
    }
    acceptor_.close(ignored);
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_) {
      s.socket().shutdown(tcp::socket::shutdown_both, ignored);
      s.thread.join();
    }
  }

  // host:port, as net.conf's "server" holds it.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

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
  struct Session {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    tcp::socket& socket() { return boost::beast::get_lowest_layer(ws); }
    boost::beast::websocket::stream<tcp::socket> ws;
    std::thread thread;
  };

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      Session& session = sessions_.emplace_back(std::move(socket));
      session.thread = std::thread([this, &session] { serve(session); });
    }
  }

  void serve(Session& s) {
    boost::system::error_code ec;
    s.ws.accept(ec);
    if (ec) return;
    ++sessions_started_;
    s.ws.text(true);
    while (!stopping_) {
      if (deaf_) {
        ++deaf_sessions_;
        while (deaf_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --deaf_sessions_;
        continue;
      }
      boost::beast::flat_buffer buffer;
      s.ws.read(buffer, ec);
      if (ec) return;
      ++requests_;
      const std::string request = boost::beast::buffers_to_string(buffer.data());
      std::string answer;
      {
        std::lock_guard lock(text_mutex_);
        answer = request == "getNews" ? news_ : request == "getFirmwares" ? firmwares_ : std::string();
      }
      if (answer.empty()) continue;
      s.ws.write(boost::asio::buffer(answer), ec);
      if (ec) return;
    }
  }

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> deaf_{false};
  std::atomic<int> sessions_started_{0};
  std::atomic<int> deaf_sessions_{0};
  std::atomic<int> requests_{0};
  std::mutex mutex_;       // the sessions
  std::mutex text_mutex_;  // the answers
  std::string news_, firmwares_;
  std::list<Session> sessions_;
  std::thread accepting_;
};

}  // namespace qfu::test
