#pragma once
// The accepting half of the tests' small servers on 127.0.0.1: each connection is served on a
// thread of its own; at the end every connection is shut down and every thread joined.

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qfu::test {

class LoopbackAcceptor {
 public:
  using tcp = boost::asio::ip::tcp;
  // Serves one connection; returns when done, when the peer has gone or once `stopping` is set.
  using Serve = std::function<void(tcp::socket&, const std::atomic<bool>& stopping)>;

  explicit LoopbackAcceptor(Serve serve)
      : serve_(std::move(serve)), acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackAcceptor() {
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
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  unsigned short port() const { return port_; }
  int connections() const { return connections_; }
  const std::atomic<bool>& stopping() const { return stopping_; }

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
      session.thread = std::thread([this, &session] { serve_(session.socket, stopping_); });
    }
  }

  Serve serve_;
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
