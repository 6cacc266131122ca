#pragma once
// A small HTTP server of the tests' own on 127.0.0.1: each connection gets its request read and
// is then handed to the test's answer, on a thread of its own. Answers for the common cases:
// a fixed body, a chunked body that never ends, a body that trickles.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "services/loopback_acceptor.h"

namespace qfu::test {

class LoopbackHttpServer {
 public:
  using tcp = boost::asio::ip::tcp;
  // Writes the whole answer; returns when done or when the client has gone.
  using Answer = std::function<void(tcp::socket&, const std::atomic<bool>& stopping)>;

  explicit LoopbackHttpServer(Answer answer)
      : answer_(std::move(answer)), acceptor_([this](tcp::socket& socket, const std::atomic<bool>& stopping) {
          boost::asio::streambuf request;
          boost::system::error_code read_ec;
          boost::asio::read_until(socket, request, "\r\n\r\n", read_ec);
          if (!read_ec) answer_(socket, stopping);
          boost::system::error_code ignored;
          socket.shutdown(tcp::socket::shutdown_send, ignored);
        }) {}

  std::string url(const std::string& path = "/f.zip") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
  }
  int connections() const { return acceptor_.connections(); }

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
  Answer answer_;
  LoopbackAcceptor acceptor_;  // last: its threads use what is above
};

}  // namespace qfu::test
