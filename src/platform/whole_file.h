#pragma once
// Reading a file whole, in one pass, when it is a regular file: a folder, a FIFO or a device is
// refused before anything is read from it, so that nothing can stall on it, and the bytes read are
// the only ones used afterwards, whatever happens to the file meanwhile.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/bytes.h"

namespace qfu {

struct WholeFile {
  enum class Problem { none, missing, folder, not_regular, unreadable, too_big };
  Problem problem = Problem::none;
  std::string reason;  // the system's text when unreadable
  Bytes bytes;         // the whole file when there is no problem
};

// Reads the regular file `file`; one whose size exceeds `limit` bytes is too_big (nothing beyond
// limit + 1 bytes is read).
WholeFile read_whole_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace qfu
