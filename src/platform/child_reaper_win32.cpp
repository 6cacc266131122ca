#include "platform/child_reaper.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "platform/win32_error_text.h"

namespace qfu {
namespace {

// One wait watches the wake event and this many children; beyond them, the others are looked
// at every kLookMilliseconds.
constexpr std::size_t kWatched = MAXIMUM_WAIT_OBJECTS - 1;
constexpr DWORD kLookMilliseconds = 100;

void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

class ChildReaper {
 public:
  ChildReaper() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!wake_) throw Failure("cannot make the child reaper's event: " + win32_error_text(GetLastError()));
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (...) {
      close_handle(wake_);
      throw;
    }
  }
  ~ChildReaper() {
    thread_.request_stop();
    thread_.join();
    close_handle(wake_);
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  void adopt(HANDLE process, HANDLE input) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back({process, input});
    }
    SetEvent(wake_);
  }

 private:
  struct Child {
    HANDLE process;
    HANDLE input;
  };

  void run(std::stop_token stop) {
    std::stop_callback on_stop(stop, [this] { SetEvent(wake_); });
    std::vector<HANDLE> handles;
    while (!stop.stop_requested()) {
      handles.assign(1, wake_);
      bool looked_for = false;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](Child& child) { return ended(child); });
        for (const Child& child : children_) {
          if (handles.size() <= kWatched)
            handles.push_back(child.process);
          else
            looked_for = true;
        }
      }
      if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                 looked_for ? kLookMilliseconds : INFINITE) == WAIT_FAILED) {
        spdlog::warn("the child reaper cannot wait: {}", win32_error_text(GetLastError()));
        Sleep(kLookMilliseconds);
      }
    }
  }

  // Closes what an ended child held; a handle that cannot be waited for counts as ended.
  static bool ended(Child& child) {
    if (WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT) return false;
    close_handle(child.input);
    close_handle(child.process);
    return true;
  }

  HANDLE wake_;
  std::mutex mutex_;
  std::vector<Child> children_;
  std::jthread thread_;  // last: starts once the fields above are set
};

}  // namespace

void reap_when_ended(void* process, void* input) noexcept {
  try {
    static ChildReaper reaper;
    reaper.adopt(static_cast<HANDLE>(process), static_cast<HANDLE>(input));
  } catch (const std::exception& e) {
    // Without a reaper the child's input ends now, while it may still run; nothing stays behind.
    spdlog::warn("a child is let go without a reaper: {}", e.what());
    if (input) CloseHandle(static_cast<HANDLE>(input));
    if (process) CloseHandle(static_cast<HANDLE>(process));
  }
}

}  // namespace qfu
