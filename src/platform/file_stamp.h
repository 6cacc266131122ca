#pragma once
// What tells a file's content apart without reading it: which file it is (a file put in its place
// is another one), its size and the time of its last write.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qfu {

struct FileStamp {
  std::uint64_t volume = 0, file = 0;  // the file's identity on its volume
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point written;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what `path` names (a link is followed), or nothing when there is nothing to look
// at. Nothing is opened for reading, so a FIFO or a device there never makes it wait.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace qfu
