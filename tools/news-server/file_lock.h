#pragma once
// A lock that one running copy of the program holds at a time on a lock file (created when
// missing, never removed: a lock file that goes away while another run waits on it would let two
// runs in at once). Held until the object goes, or the process ends, however it ends.

#include <filesystem>
#include <functional>

namespace qfu {

class FileLock {
 public:
  // Opens `file` and waits as long as it takes until this object holds the lock; `waiting`, when
  // given, is called once before a wait, while another holder has it. Throws std::runtime_error
  // naming the file when it cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& file, const std::function<void()>& waiting = {});
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  void* handle_ = nullptr;  // the open lock file (a descriptor or a HANDLE)
};

}  // namespace qfu
