#pragma once
// What a side file's place can hold instead of a few lines of settings, for the tests of every
// reader of one (net.conf, default.conf, extra-ports.conf): a FIFO that nobody writes, endless
// devices, a huge sparse file, a file one byte over the limit, a folder, and a good file of
// exactly the limit. POSIX only. A call that reads one is run under bounded_call
// (support/bounded_call.h).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bounded_call.h"

namespace qfu::test {

struct SideFileCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;  // puts the case at the path
  bool good;                                                // the reader takes it
};

// `good` padded with line feeds to `size` bytes.
inline std::string padded(const std::string& good, std::size_t size) {
  if (good.size() > size) throw std::logic_error("the good text is longer than the size asked for");
  return good + std::string(size - good.size(), '\n');
}

// The cases, around `good`, a text that the reader takes and that stays good when line feeds
// follow it. The limit is written here as the number it is, not read from the product.
inline std::vector<SideFileCase> side_file_cases(const std::string& good) {
  namespace fs = std::filesystem;
  constexpr std::size_t limit = 64 * 1024;
  auto write = [](const fs::path& at, const std::string& text) {
    std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
  };
  return {
      {"a FIFO with no writer", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, false},
      {"a link to /dev/urandom", [](const fs::path& at) { fs::create_symlink("/dev/urandom", at); }, false},
      {"a sparse file of 200 MB",
       [=](const fs::path& at) {
         write(at, good);
         fs::resize_file(at, 200'000'000);
       },
       false},
      {"one byte over the limit", [=](const fs::path& at) { write(at, padded(good, limit + 1)); }, false},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, false},
      {"exactly the limit", [=](const fs::path& at) { write(at, padded(good, limit)); }, true},
  };
}

}  // namespace qfu::test
