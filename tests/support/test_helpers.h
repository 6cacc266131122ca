#pragma once
// Small helpers that tests of every subsystem share.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/failure.h"

namespace qfu::test {

// Polls a condition that nothing signals, for at most `bound`; returns whether it came to hold.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A new, empty folder of the test's own below the system's temporary folder, named `prefix`
// followed by six characters that make it unique.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder " + pattern);
  return pattern;
}

// The text of the Failure that `action` raises, or "(no failure)".
inline std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

// `size` bytes that look random, the same for the same `seed` (archives that compress to nothing
// and a body whose every byte tells where it belongs).
inline std::string seeded_bytes(std::size_t size, unsigned seed) {
  std::mt19937 pick(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(pick());
  return bytes;
}

}  // namespace qfu::test
