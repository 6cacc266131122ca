#pragma once
// A bound on a call that a fault could make hang or grow without end (a side file that is a FIFO
// or /dev/zero, say): a hang or a runaway read fails the test and ends the test program at once
// (the call's thread cannot be stopped), so that it never holds up the run nor takes the machine's
// memory.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/resident_memory.h"

namespace qfu::test {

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
