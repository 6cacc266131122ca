#pragma once
// Reading a side file (net.conf, default.conf, extra-ports.conf, a trusted key): a few lines of
// settings that the user edits. It is opened without waiting (a FIFO put in its place has no
// writer to wait for), must be a regular file, and is read up to a small bound, so that a FIFO,
// a device such as /dev/zero, a folder or a huge file in its place is a broken side file, never
// a hang or a read without end.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/file_stamp.h"
#include "platform/whole_file.h"

namespace qfu {

// No side file is larger.
inline constexpr std::size_t side_file_limit = 64 * 1024;

// The side file's bytes, or its problem (platform/whole_file.h).
inline WholeFile read_side_file(const std::filesystem::path& file) { return read_whole_file(file, side_file_limit); }

// A side file that is looked at again and again (the port watcher's extra-ports.conf, once a
// second): read again only when it may have changed since the last read, that is when the file
// there is another one, or its size or last write differs, or its last write is so recent that
// a change within the file system's time granularity (two seconds at the coarsest) could have
// kept it.
class WatchedSideFile {
 public:
  explicit WatchedSideFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The content as it is now: what the last read gave while the file is unchanged.
  const WholeFile& current();

  // How long after a last write the same stamp may still hide a change.
  static constexpr std::chrono::seconds same_stamp_window{2};

 private:
  std::filesystem::path file_;
  bool read_ = false;
  std::optional<FileStamp> stamp_;                 // as taken before the last read
  std::chrono::system_clock::time_point read_at_;  // when the last read began
  WholeFile content_;
};

}  // namespace qfu
