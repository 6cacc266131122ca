#pragma once
// What a side file's place can hold instead of a few lines of settings, for the tests of every
// reader of one (net.conf, default.conf, extra-ports.conf): a FIFO that nobody writes, endless
// devices, a huge sparse file, a file one byte over the limit, a folder, and a good file of
// exactly the limit. POSIX only. And a bound on a call that such a file could make hang or grow
// without end: a hang or a runaway read fails the test and ends the test program at once (its
// thread cannot be stopped), so that it never holds up the run nor takes the machine's memory.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/resident_memory.h"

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

// Runs `call` on a thread of its own while the process's resident memory is watched. Returns once
// the call has; a call still running after `time_limit`, or memory grown by more than
// `memory_limit` meanwhile, fails the test and ends the test program.
inline void bounded_call(const std::function<void()>& call, std::chrono::milliseconds time_limit = std::chrono::seconds(15),
                         std::size_t memory_limit = 64 * 1024 * 1024) {
  const std::size_t before = resident_bytes();
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    const std::size_t now = resident_bytes();
    const char* what = nullptr;
    if (now > before + memory_limit) what = "grew the memory without bound";
    if (std::chrono::steady_clock::now() > deadline) what = "did not return";
    if (what) {
      ADD_FAILURE() << "the call " << what;
      std::fprintf(stderr, "\nFAILED: the call %s (resident %zu bytes, %zu before); the test program ends here\n", what,
                   now, before);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  done.get();  // a failure the call raised is raised here
}

}  // namespace qfu::test
