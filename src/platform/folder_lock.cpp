#include "platform/folder_lock.h"

#include <thread>
#include <utility>

namespace qfu {

namespace {
// How often a waiting run tries again: short beside any run, long beside a system call.
constexpr auto retry_period = std::chrono::milliseconds(50);
}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, no_handle);
  }
  return *this;
}

FolderLock FolderLock::take(const std::filesystem::path& folder, std::chrono::milliseconds bound,
                            const std::function<void()>& waiting) {
  FolderLock lock = try_take(folder);
  if (lock.held()) return lock;
  if (waiting) waiting();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return try_take(folder);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, retry_period));
    lock = try_take(folder);
    if (lock.held()) return lock;
  }
}

}  // namespace qfu
