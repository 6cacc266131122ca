#pragma once
// What the workers' tests share: a bounded wait until a worker's thread has let go of it.

#include <chrono>
#include <memory>
#include <thread>

namespace qfu::test {

// Waits, bounded, until a worker's thread has ended and let go of it.
template <class W>
bool await_thread_gone(const std::shared_ptr<W>& worker) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(1ms))
    if (worker.use_count() == 1) return true;
  return false;
}

}  // namespace qfu::test
