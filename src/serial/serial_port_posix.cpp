// The serial port over termios. Every descriptor is non-blocking; a call that waits polls the
// device together with a wake-up pipe, which close() writes to so that any wait ends at once. The
// descriptor is closed only once no call is using it any more, so a close from another thread can
// never pull it away from under a read or write, nor let a new device reuse its number meanwhile.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/failure.h"
#include "serial/configured_port.h"
#include "serial/port_open_failure.h"
#include "serial/port_users.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "serial/termios_line.h"

namespace qfu {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<speed_t> speed_for(long baudrate) {
  struct Rate {
    long baud;
    speed_t speed;
  };
  static const Rate rates[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
      {460800, B460800},
#endif
#ifdef B500000
      {500000, B500000},
#endif
#ifdef B576000
      {576000, B576000},
#endif
#ifdef B921600
      {921600, B921600},
#endif
#ifdef B1000000
      {1000000, B1000000},
#endif
#ifdef B1152000
      {1152000, B1152000},
#endif
#ifdef B1500000
      {1500000, B1500000},
#endif
#ifdef B2000000
      {2000000, B2000000},
#endif
#ifdef B2500000
      {2500000, B2500000},
#endif
#ifdef B3000000
      {3000000, B3000000},
#endif
#ifdef B3500000
      {3500000, B3500000},
#endif
#ifdef B4000000
      {4000000, B4000000},
#endif
  };
  for (const auto& rate : rates)
    if (rate.baud == baudrate) return rate.speed;
  return std::nullopt;
}

std::string system_text(int error) { return std::strerror(error); }

// Each failure tells the diagnostic log the call that failed and the caller's place, which the
// failure keeps as its own.
[[noreturn]] void fail_open(const std::string& path, const char* call, int error,
                            std::source_location where = std::source_location::current()) {
  log_failed_call(call, path + ": " + system_text(error), where);
  PortOpenProblem problem = port_open_problem(error);
  std::string reason = problem == PortOpenProblem::busy ? "it is in use by another program" : system_text(error);
  throw PortOpenFailure("cannot open " + path + ": " + reason, path, reason, problem, where);
}

[[noreturn]] void fail_io(const char* call, int error, std::source_location where = std::source_location::current()) {
  log_failed_call(call, system_text(error), where);
  if (error == EIO || error == ENXIO || error == ENODEV) throw Failure("serial port disconnected", where);
  throw Failure("serial port error: " + system_text(error), where);
}

// A call that sets the line up failed: "cannot <doing> <path>: <reason>".
[[noreturn]] void fail_setup(const std::string& text, const char* call, const std::string& reason,
                             std::source_location where = std::source_location::current()) {
  log_failed_call(call, reason, where);
  throw Failure(text, where);
}

Clock::time_point deadline_after(double seconds) {
  // Beyond about thirty years a deadline makes no difference, and the clock cannot count further.
  double capped = std::min(seconds, 1e9);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
}

// How long a write that waits for room waits before it tries again.
constexpr auto write_retry = std::chrono::milliseconds(100);

int milliseconds_until(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}


class PosixSerialPort final : public ConfiguredPort {
 public:
  ~PosixSerialPort() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) throw Failure("serial port is already open");
    const std::string& path = settings_.port;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail_open(path, "open", errno);
    bool flagged = false;
    try {
      // For this program alone, before anything on the line is changed: no other program that
      // locks the device, nor a second copy of this one, gets it meanwhile, and no other open
      // succeeds while the exclusive flag is set. The kernel lets a privileged user past a flag
      // that another holder set, so that flag is looked at too.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail_open(path, "flock", errno == EWOULDBLOCK ? EBUSY : errno);
#ifdef TIOCGEXCL
      int held = 0;
      if (::ioctl(fd, TIOCGEXCL, &held) == 0 && held) fail_open(path, "ioctl(TIOCGEXCL)", EBUSY);
#endif
      if (::ioctl(fd, TIOCEXCL) != 0) fail_open(path, "ioctl(TIOCEXCL)", errno);
      flagged = true;
      configure(fd, path);
      int wake[2];
      if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        const std::string reason = system_text(errno);
        fail_setup("cannot open " + path + ": " + reason, "pipe2", reason);
      }
      fd_ = fd;
      wake_read_ = wake[0];
      wake_write_ = wake[1];
    } catch (...) {
      if (flagged) ::ioctl(fd, TIOCNXCL);  // ours: it would outlive us while another end stays open
      ::close(fd);
      throw;
    }
  }

  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && !users_.closing();
  }

  void close() override {
    std::unique_lock lock(mutex_);
    users_.close(
        lock, fd_ >= 0,
        [&] {
          char wake = 1;
          [[maybe_unused]] auto ignored = ::write(wake_write_, &wake, 1);
        },
        [&] {
          // The flag belongs to the device, not to this descriptor: it would stay while another
          // holder (such as a test's own end of a pseudo-terminal) keeps the device open.
          ::ioctl(fd_, TIOCNXCL);
          ::close(fd_);
          ::close(wake_read_);
          ::close(wake_write_);
          fd_ = wake_read_ = wake_write_ = -1;
        });
  }

  std::size_t in_waiting() override {
    Use use(*this);
    int count = 0;
    if (::ioctl(use.fd, FIONREAD, &count) != 0) fail_io("ioctl(FIONREAD)", errno);
    if (count > 0) return static_cast<std::size_t>(count);
    // A line that hung up has nothing waiting for ever; tell that apart from a quiet line.
    pollfd line{use.fd, POLLIN, 0};
    if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) fail_io("poll", EIO);
    return 0;
  }

  bool wait_for_input(double seconds) override {
    Use use(*this);
    return use.wait(POLLIN, deadline_after(seconds)) != Wait::timed_out;
  }

  Bytes read(std::size_t n) override {
    Use use(*this);
    auto deadline = deadline_after(use.timeout);
    Bytes data;
    if (awaits_answer() && use.wait(POLLIN, deadline) == Wait::timed_out) return data;
    while (data.size() < n) {
      std::size_t had = data.size();
      data.resize(n);
      ssize_t got = ::read(use.fd, data.data() + had, n - had);
      data.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      // A raw line with nothing to read yields 0 (or EAGAIN): wait for more.
      Wait wait = got == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? use.wait(POLLIN, deadline) : Wait::hung_up;
      if (wait == Wait::ready) continue;
      if (wait == Wait::timed_out) break;
      // The line hung up: hand over what came; the next call reports the hang-up.
      if (!data.empty()) break;
      fail_io("read", got < 0 ? errno : EIO);
    }
    return data;
  }

  Bytes readline() override {
    Use use(*this);
    auto deadline = deadline_after(use.timeout);
    Bytes line;
    if (awaits_answer() && use.wait(POLLIN, deadline) == Wait::timed_out) return line;
    while (line.empty() || line.back() != '\n') {
      std::uint8_t byte = 0;
      ssize_t got = ::read(use.fd, &byte, 1);
      if (got == 1) {
        line.push_back(byte);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      Wait wait = got == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? use.wait(POLLIN, deadline) : Wait::hung_up;
      if (wait == Wait::ready) continue;
      if (wait == Wait::timed_out) break;
      if (!line.empty()) break;
      fail_io("read", got < 0 ? errno : EIO);
    }
    return line;
  }

  void discard_input() override {
    Use use(*this);
    // The device's queue and the driver's buffers alike; the port keeps no bytes of its own.
    if (::tcflush(use.fd, TCIFLUSH) != 0) fail_io("tcflush", errno);
  }

  void write(const Bytes& data) override {
    Use use(*this);
    std::size_t done = 0;
    auto deadline = Clock::now() + serial_write_deadline;
    while (done < data.size()) {
      ssize_t put = ::write(use.fd, data.data() + done, data.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        deadline = Clock::now() + serial_write_deadline;
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto now = Clock::now();
        if (now >= deadline) {
          // What the device never took is dropped: it must not reach the device should it wake
          // up, and a close would otherwise wait for it to drain.
          ::tcflush(use.fd, TCOFLUSH);
          throw Failure(serial_write_stalled);
        }
        // A pseudo-terminal can make room without waking the writer that waits for it: the wait
        // ends now and then to try the write again.
        if (use.wait(POLLOUT, std::min(deadline, now + write_retry)) == Wait::hung_up) fail_io("poll", EIO);
        continue;
      }
      fail_io("write", put == 0 ? EIO : errno);
    }
    written_ = true;
  }

 private:
  // Whether the last call was a write. Its answer is rarely there yet when the next read begins,
  // so that read waits first instead of trying a read that finds nothing (a block of a transfer
  // then takes three system calls instead of four). A hung-up line wakes the wait at once, and
  // the read that follows reports it.
  bool awaits_answer() { return written_.exchange(false); }

  bool holds_device() const override { return fd_ >= 0; }
  void check_baudrate(long baudrate) const override {
    if (!speed_for(baudrate)) throw Failure("unsupported baud rate: " + std::to_string(baudrate));
  }
  enum class Wait { ready, timed_out, hung_up };

  // Marks one call as using the descriptor, from its start to its end; close() waits for all of them.
  struct Use {
    explicit Use(PosixSerialPort& port) : port(port) {
      std::lock_guard lock(port.mutex_);
      port.users_.enter(port.fd_ >= 0);
      fd = port.fd_;
      wake = port.wake_read_;
      timeout = port.settings_.timeout;
    }
    ~Use() {
      std::lock_guard lock(port.mutex_);
      port.users_.leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Waits until the device is ready for `events`, the deadline passed or the line hung up. Fails
    // when the port is being closed.
    Wait wait(short events, Clock::time_point deadline) const {
      for (;;) {
        int ms = deadline == Clock::time_point::max() ? -1 : milliseconds_until(deadline);
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        int ready = ::poll(fds, 2, ms);
        if (ready < 0) {
          if (errno == EINTR) continue;
          fail_io("poll", errno);
        }
        if (fds[1].revents != 0) throw Failure("serial port was closed");
        // A hung-up line also reports itself readable, with nothing to read for ever.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::hung_up;
        if (fds[0].revents & events) return Wait::ready;
        if (ready == 0 && ms >= 0 && milliseconds_until(deadline) == 0) return Wait::timed_out;
      }
    }

    PosixSerialPort& port;
    int fd = -1;
    int wake = -1;
    double timeout = 0;
  };

  void configure(int fd, const std::string& path) const {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      const std::string reason = system_text(errno);
      fail_setup("cannot open " + path + ": not a serial port", "tcgetattr", reason);
    }
    speed_t speed = *speed_for(settings_.baudrate);
    make_raw_line(tio, settings_, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      const std::string reason = system_text(errno);
      fail_setup("cannot set up " + path + ": " + reason, "tcsetattr", reason);
    }
    // tcsetattr succeeds when any part was taken; make sure the line runs as asked.
    termios taken{};
    const std::string refused = "cannot set up " + path + ": the device refused the line settings";
    if (::tcgetattr(fd, &taken) != 0) {
      const std::string reason = system_text(errno);
      fail_setup(refused, "tcgetattr", reason);
    }
    if ((taken.c_cflag & line_flag_mask) != (tio.c_cflag & line_flag_mask) || cfgetospeed(&taken) != speed ||
        cfgetispeed(&taken) != speed)
      fail_setup(refused, "tcsetattr", "the line settings read back differ from those set");
  }

  int fd_ = -1;
  int wake_read_ = -1;
  std::atomic<bool> written_{false};
  int wake_write_ = -1;
  PortUsers users_;
};

}  // namespace

std::shared_ptr<SerialPort> make_serial_port() { return std::make_shared<PosixSerialPort>(); }

}  // namespace qfu
