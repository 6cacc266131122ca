#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/folder_lock.h"
#include "platform/path_text.h"

namespace qfu {

namespace {

[[noreturn]] void raise_system(const std::filesystem::path& at, int error) {
  throw Failure(path_text(at) + ": " + std::strerror(error));
}

}  // namespace

FolderLock FolderLock::try_take(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / folder_lock_file_name;
  // The folder is opened first and the lock file below it without following a link; non-blocking,
  // so that a FIFO left there never holds the open.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) raise_system(folder, errno);
  const int fd = ::openat(dir, folder_lock_file_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0644);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) {
    if (open_error == ELOOP) throw Failure(path_text(file) + " is a link");
    if (open_error == EISDIR) throw Failure(path_text(file) + " is not a regular file");
    raise_system(file, open_error);
  }
  FolderLock lock(fd);  // closed on every way out below
  struct stat info {};
  if (::fstat(fd, &info) != 0) raise_system(file, errno);
  if (!S_ISREG(info.st_mode)) throw Failure(path_text(file) + " is not a regular file");
  // flock, not fcntl's record locks: those belong to the process and would let a second opening
  // in the same process (a window's two runs) take the lock again.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return {};
    raise_system(file, errno);
  }
  return lock;
}

void FolderLock::release() noexcept {
  if (handle_ == no_handle) return;
  // Closing the only description of the file drops its lock.
  ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

}  // namespace qfu
