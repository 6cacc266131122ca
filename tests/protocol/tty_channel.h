#pragma once
// A tiny byte channel over a terminal device, for the tests that talk to a peer on a
// pseudo-terminal: getc/getl with a read time-out counted from the call, putc writing all,
// discard dropping what waits.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/bytes.h"
#include "protocol/byte_channel.h"

namespace qfu::test {

class TtyChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens `path` raw. `read_timeout` is the port's read time-out (the product's is 2 s).
  explicit TtyChannel(const std::string& path, std::chrono::milliseconds read_timeout = std::chrono::seconds(2))
      : timeout_(read_timeout) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  // Takes over a descriptor that is already open (such as a pty master).
  TtyChannel(int fd, std::chrono::milliseconds read_timeout, bool owned)
      : fd_(fd), owned_(owned), timeout_(read_timeout) {}
  ~TtyChannel() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  TtyChannel(const TtyChannel&) = delete;
  TtyChannel& operator=(const TtyChannel&) = delete;

  Bytes read(std::size_t size) {
    Bytes out;
    const auto deadline = Clock::now() + timeout_;
    while (out.size() < size && wait(POLLIN, deadline)) {
      std::uint8_t buf[4096];
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, size - out.size()));
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        throw std::runtime_error("serial line closed");
      }
    }
    return out;
  }
  Bytes read_line() {
    Bytes out;
    const auto deadline = Clock::now() + timeout_;
    while (wait(POLLIN, deadline)) {
      std::uint8_t b;
      const ssize_t n = ::read(fd_, &b, 1);
      if (n == 1) {
        out.push_back(b);
        if (b == '\n') break;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        throw std::runtime_error("serial line closed");
      }
    }
    return out;
  }
  void write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait(POLLOUT, Clock::now() + std::chrono::seconds(10))) throw std::runtime_error("write stalled");
      } else {
        throw std::runtime_error("serial line closed");
      }
    }
  }

  GetC getc() {
    return [this](std::size_t size) { return read(size); };
  }
  GetL getl() {
    return [this] { return read_line(); };
  }
  PutC putc() {
    return [this](const Bytes& data) { write(data); };
  }
  // Drops what has arrived and not been read, as the tool's serial port does.
  Discard discard() {
    return [this] {
      if (::tcflush(fd_, TCIFLUSH) != 0) throw std::runtime_error(std::string("tcflush: ") + std::strerror(errno));
    };
  }
  int fd() const { return fd_; }

 private:
  bool wait(short events, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (p.revents & (POLLERR | POLLNVAL)) throw std::runtime_error("serial line closed");
      return true;  // readable, writable or hung up: the read or write tells which
    }
  }

  int fd_ = -1;
  bool owned_ = true;
  std::chrono::milliseconds timeout_;
};

}  // namespace qfu::test
