#pragma once
// A proxy of the tests' own on 127.0.0.1 in front of an HTTP server on another local port, that
// cuts the answers it passes on where the test plans: at a byte of the file (the body's offset in
// the whole file, read from a 206 answer's Content-Range), by a reset, an early close or a stall.
// It notes each request and each answer's status, and counts the body bytes it passed on.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#ifndef _WIN32
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#endif

#include "services/loopback_acceptor.h"
#include "support/test_helpers.h"

namespace qfu::test {

class CuttingProxy {
 public:
  using tcp = boost::asio::ip::tcp;
  enum class Cut {
    reset,  // every byte passed on is delivered, then the connection is reset
    close,  // closed as if the answer had ended
    stall,  // nothing more is sent; the connection stays open until the client gives up
  };
  struct Plan {
    Cut how = Cut::reset;
    std::vector<std::uint64_t> at;            // the answer on connection k is cut at byte at[k] of the file
    std::optional<std::uint64_t> then_every;  // on later connections: after this many body bytes
  };

  CuttingProxy(unsigned short upstream, Plan plan)
      : upstream_(upstream), plan_(std::move(plan)),
        acceptor_([this](tcp::socket& client, const std::atomic<bool>& stopping) { serve(client, stopping); }) {}

  std::string url(const std::string& path = "/f.zip") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
  }
  // Called with the connection's number before its request goes on.
  void before_each(std::function<void(int connection)> hook) { before_each_ = std::move(hook); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<int> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::uint64_t body_bytes() const { return body_bytes_; }
  int connections() const { return acceptor_.connections(); }

 private:
  void serve(tcp::socket& client, const std::atomic<bool>& stopping) {
    const int connection = next_connection_++;
    boost::system::error_code ec;
    boost::asio::streambuf in;
    const std::size_t head_size = boost::asio::read_until(client, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string request(boost::asio::buffers_begin(in.data()), boost::asio::buffers_begin(in.data()) + head_size);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (before_each_) before_each_(connection);
    // One answer per connection, so that the end of the answer is the end of the upstream's data.
    request.insert(request.size() - 2, "Connection: close\r\n");
    tcp::socket up(ioc_);
    up.connect({boost::asio::ip::make_address("127.0.0.1"), upstream_}, ec);
    if (ec || !put(up, request)) return;

    std::string head;
    std::uint64_t offset = 0;  // of the next body byte in the file
    std::optional<std::uint64_t> cut_at;
    bool in_body = false;
    std::vector<char> chunk(64 * 1024);
    while (!stopping) {
      const std::size_t n = up.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      std::string_view bytes(chunk.data(), n);
      if (!in_body) {
        head.append(bytes);
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        bytes = std::string_view(chunk.data() + n - (head.size() - end - 4), head.size() - end - 4);
        head.resize(end + 4);
        in_body = true;
        offset = body_start(head);
        if (connection < static_cast<int>(plan_.at.size())) {
          cut_at = plan_.at[static_cast<std::size_t>(connection)];
        } else if (plan_.then_every) {
          cut_at = offset + *plan_.then_every;
        }
        if (!put(client, head)) return;
      }
      if (cut_at && offset + bytes.size() >= *cut_at) {
        const std::size_t keep = *cut_at > offset ? static_cast<std::size_t>(*cut_at - offset) : 0;
        if (!put_body(client, bytes.substr(0, keep))) return;
        cut(client);
        return;
      }
      if (!put_body(client, bytes)) return;
      offset += bytes.size();
    }
    client.shutdown(tcp::socket::shutdown_send, ec);
  }

  // Where the body of the answer `head` starts in the file; notes its status.
  std::uint64_t body_start(const std::string& head) {
    const std::size_t blank = head.find(' ');
    const int status = blank == std::string::npos ? 0 : std::atoi(head.c_str() + blank + 1);
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    }
    const std::size_t range = head.find("Content-Range: bytes ");
    if (status != 206 || range == std::string::npos) return 0;
    return std::strtoull(head.c_str() + range + 21, nullptr, 10);
  }

  void cut(tcp::socket& client) {
    boost::system::error_code ec;
    switch (plan_.how) {
      case Cut::reset:
#ifndef _WIN32
        // What was passed on is delivered first: a reset drops what the client has not yet taken.
        eventually([&] {
          int unsent = 0;
          pollfd gone{client.native_handle(), POLLRDHUP, 0};  // nor does a client that has left take it
          return ::ioctl(client.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent == 0 || ::poll(&gone, 1, 0) != 0;
        });
#endif
        client.set_option(boost::asio::socket_base::linger(true, 0), ec);
        client.close(ec);
        break;
      case Cut::close:
        client.shutdown(tcp::socket::shutdown_both, ec);
        client.close(ec);
        break;
      case Cut::stall: {
        char ignored[512];
        while (!ec) client.read_some(boost::asio::buffer(ignored), ec);  // until the client goes
        break;
      }
    }
  }

  bool put_body(tcp::socket& s, std::string_view bytes) {
    if (!put(s, bytes)) return false;
    body_bytes_ += bytes.size();
    return true;
  }
  static bool put(tcp::socket& s, std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  unsigned short upstream_;
  Plan plan_;
  std::function<void(int)> before_each_;
  boost::asio::io_context ioc_;
  std::atomic<int> next_connection_{0};
  std::atomic<std::uint64_t> body_bytes_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> statuses_;
  LoopbackAcceptor acceptor_;  // last: its threads use what is above
};

}  // namespace qfu::test
