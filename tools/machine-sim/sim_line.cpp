#include "sim_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qfu::sim {

namespace {

timespec to_timespec(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = std::chrono::nanoseconds(0);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(d.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(d.count() % 1000000000);
  return ts;
}

}  // namespace

SimLine::SimLine(unsigned baud) {
  char name[256] = {};
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (baud > 0) byte_time_ = std::chrono::nanoseconds(10'000'000'000LL / baud);
}

SimLine::~SimLine() {
  hang_up();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void SimLine::hang_up() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  pending_.clear();
}

void SimLine::request_stop() {
  stopping_ = true;
  const char c = 0;
  [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
}

bool SimLine::wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (stopping_) return false;
    pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    const auto left = deadline - Clock::now();
    if (left.count() <= 0 && fd < 0) return false;
    const timespec ts = to_timespec(left);
    const int n = ::ppoll(fd >= 0 ? p : p + 1, fd >= 0 ? 2 : 1, &ts, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (stopping_) return false;
    if (fd >= 0 && p[0].revents) return true;
  }
}

bool SimLine::pause_until(Clock::time_point when) {
  while (Clock::now() < when) {
    if (stopping_) return false;
    wait_fd(-1, 0, when);
  }
  return !stopping_;
}

std::optional<std::uint8_t> SimLine::get(Clock::time_point deadline) {
  for (;;) {
    if (stopping_ || master_ < 0) return std::nullopt;
    if (!pending_.empty()) {
      const auto [byte, arrival] = pending_.front();
      if (arrival > deadline) {
        pause_until(deadline);
        return std::nullopt;
      }
      if (!pause_until(arrival)) return std::nullopt;
      pending_.pop_front();
      last_arrival_ = arrival;
      return byte;
    }
    if (!wait_fd(master_, POLLIN, deadline)) return std::nullopt;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // No tool has the port open (EIO on a master whose slave was closed): nothing to read;
      // the slave kept inside the machine normally prevents this.
      pause_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
      if (Clock::now() >= deadline) return std::nullopt;
      continue;
    }
    const auto now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      rx_clock_ = std::max(rx_clock_, now) + byte_time_;
      pending_.emplace_back(buf[i], byte_time_.count() ? rx_clock_ : now);
    }
  }
}

void SimLine::drain() {
  pending_.clear();
  std::uint8_t buf[4096];
  while (master_ >= 0 && ::read(master_, buf, sizeof buf) > 0) {
  }
}

void SimLine::put(const Bytes& bytes) {
  if (master_ < 0 || bytes.empty()) return;
  if (byte_time_.count()) {
    tx_clock_ = std::max(tx_clock_, Clock::now()) + byte_time_ * static_cast<long>(bytes.size());
    if (!pause_until(tx_clock_)) return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_fd(master_, POLLOUT, Clock::now() + std::chrono::seconds(1)) && stopping_) return;
    } else {
      return;
    }
  }
}

}  // namespace qfu::sim
