#pragma once
// A small HTTP server of the tests' own on 127.0.0.1: each connection gets its request read and
// is then handed to the test's answer, on a thread of its own. Answers for the common cases:
// a fixed body, a chunked body that never ends, a body that trickles.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace qfu::test {

class LoopbackHttpServer {
 public:
  using tcp = boost::asio::ip::tcp;
  // Writes the whole answer; returns when done or when the client has gone.
  using Answer = std::function<void(tcp::socket&, const std::atomic<bool>& stopping)>;

  explicit LoopbackHttpServer(Answer answer)
      : answer_(std::move(answer)), acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() {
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
      s.socket.shutdown(tcp::socket::shutdown_both, ignored);
      s.thread.join();
    }
  }
  std::string url(const std::string& path = "/f.zip") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

  // Answers.
  static Answer fixed(unsigned status, std::string body) {
    return [status, body](tcp::socket& s, const std::atomic<bool>&) {
      put(s, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
    };
  }
  // 1 MiB chunks of zeros, for ever.
  static Answer endless() {
    return [](tcp::socket& s, const std::atomic<bool>& stopping) {
      if (!put(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
      const std::string chunk = "100000\r\n" + std::string(0x100000, '\0') + "\r\n";
      while (!stopping && put(s, chunk)) {
      }
    };
  }
  // One byte every `gap`, for ever: never slow enough for a slow-transfer limit of 1 B/s.
  static Answer trickle(std::chrono::milliseconds gap) {
    return [gap](tcp::socket& s, const std::atomic<bool>& stopping) {
      if (!put(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n")) return;
      while (!stopping && put(s, "x")) std::this_thread::sleep_for(gap);
    };
  }

  static bool put(tcp::socket& s, const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes), ec);
    return !ec;
  }

 private:
  struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread thread;
  };

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      Session& session = sessions_.emplace_back(std::move(socket));
      session.thread = std::thread([this, &session] {
        boost::asio::streambuf request;
        boost::system::error_code read_ec;
        boost::asio::read_until(session.socket, request, "\r\n\r\n", read_ec);
        if (!read_ec) answer_(session.socket, stopping_);
        boost::system::error_code ignored;
        session.socket.shutdown(tcp::socket::shutdown_send, ignored);
      });
    }
  }

  Answer answer_;
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::list<Session> sessions_;
  std::thread accepting_;
};

}  // namespace qfu::test
