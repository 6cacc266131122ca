#pragma once
// The file calls of the server's durable writes (a file flushed to the disk before it is renamed
// into place), by path, on POSIX systems and on Windows alike.

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <filesystem>

namespace qfu::durable_io {

// ::open of `file`, never inherited by a child; -1 and errno on failure.
inline int open_file(const std::filesystem::path& file, int flags, int mode = 0) {
#ifdef _WIN32
  return ::_wopen(file.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
#else
  return ::open(file.c_str(), flags | O_CLOEXEC, mode);
#endif
}

// Flushes what was written through `fd` to the disk; 0, or -1 and errno.
inline int flush_to_disk(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

// Flushes a folder's entries (a rename into it) to the disk where the system can; Windows writes
// them through by itself.
inline void flush_folder(const std::filesystem::path& folder) {
#ifndef _WIN32
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
}

}  // namespace qfu::durable_io
