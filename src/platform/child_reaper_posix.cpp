#include "platform/child_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/failure.h"

namespace qfu {
namespace {

// A child that ends wakes the reaper through its pidfd where the system gives one (Linux 5.3 on);
// otherwise the reaper looks at its children this often while it has any.
constexpr int kLookMilliseconds = 100;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class ChildReaper {
 public:
  ChildReaper() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
      throw Failure(std::string("cannot make the child reaper's pipe: ") + std::strerror(errno));
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (...) {
      close_fd(wake_read_);
      close_fd(wake_write_);
      throw;
    }
  }
  ~ChildReaper() {
    thread_.request_stop();
    thread_.join();
    close_fd(wake_read_);
    close_fd(wake_write_);
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  void adopt(pid_t pid, int input) {
    Child child{pid, input, open_pidfd(pid)};
    try {
      std::lock_guard lock(mutex_);
      children_.push_back(child);
    } catch (...) {
      close_fd(child.pidfd);
      throw;
    }
    wake();
  }

 private:
  struct Child {
    pid_t pid;
    int input;
    int pidfd;  // -1: none; looked at every kLookMilliseconds
  };

  void wake() {
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(wake_write_, &byte, 1);
  }

  void run(std::stop_token stop) {
    std::stop_callback on_stop(stop, [this] { wake(); });
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      bool looked_for = false;
      fds.assign(1, pollfd{wake_read_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](Child& child) { return reaped(child); });
        for (const Child& child : children_) {
          if (child.pidfd >= 0)
            fds.push_back(pollfd{child.pidfd, POLLIN, 0});
          else
            looked_for = true;
        }
      }
      if (::poll(fds.data(), fds.size(), looked_for ? kLookMilliseconds : -1) < 0 && errno != EINTR) {
        spdlog::warn("the child reaper cannot wait: {}", std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMilliseconds));
      }
      char drained[64];
      while (::read(wake_read_, drained, sizeof drained) > 0) {
      }
    }
  }

  // Reaps the child when it has ended (or is no child of ours any more) and closes what it held.
  static bool reaped(Child& child) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(child.pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    close_fd(child.input);
    close_fd(child.pidfd);
    return true;
  }

  std::mutex mutex_;
  std::vector<Child> children_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::jthread thread_;  // last: starts once the fields above are set
};

}  // namespace

void reap_when_ended(long pid, int input) noexcept {
  try {
    static ChildReaper reaper;
    reaper.adopt(static_cast<pid_t>(pid), input);
  } catch (const std::exception& e) {
    // Without a reaper the child stays a zombie once it ends, until this program ends; its input
    // is closed now rather than never.
    spdlog::warn("child {} is let go without a reaper: {}", pid, e.what());
    if (input >= 0) ::close(input);
  }
}

}  // namespace qfu
