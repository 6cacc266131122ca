#pragma once
// An advisory lock on one folder, exclusive across processes and between two openings in one
// process: the file ".lock" in the folder, held with flock on POSIX and LockFileEx on Windows, and
// released when its holder releases it, closes it or ends, however it ends.
//
// The lock file is created when missing and never removed: a run that removed it would let the
// next run lock a new file of that name while a third still holds the old one. Whatever stands at
// its path is opened as it is, never through a link; anything but a regular file is refused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace qfu {

// The lock file's name in the folder.
inline constexpr const char* folder_lock_file_name = ".lock";

class FolderLock {
 public:
  FolderLock() = default;  // holds nothing
  ~FolderLock() { release(); }
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder` (which must exist) at once when nobody holds it; else returns a
  // lock that holds nothing. Throws Failure naming the lock file when it cannot be opened or made
  // ("<file>: <the system's reason>"), is a link ("<file> is a link") or is not a regular file
  // ("<file> is not a regular file").
  static FolderLock try_take(const std::filesystem::path& folder);
  // Takes the lock, waiting for its holder up to `bound`; `waiting` is called once, before the
  // first wait, when another holds it. Holds nothing when the bound has run out.
  static FolderLock take(const std::filesystem::path& folder, std::chrono::milliseconds bound,
                         const std::function<void()>& waiting);

  bool held() const { return handle_ != no_handle; }
  // Unlocks and closes the lock file; nothing when nothing is held.
  void release() noexcept;

 private:
  static constexpr std::intptr_t no_handle = -1;
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = no_handle;  // the descriptor (POSIX) or HANDLE (Windows) of the locked file
};

}  // namespace qfu
