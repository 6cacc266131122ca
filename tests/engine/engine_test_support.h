#pragma once
// Helpers shared by the update-engine tests: a temporary folder, a panel that can act when a given
// message arrives, and a bounded wait for a condition.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/recording_panel.h"

namespace qfu::test {

inline void PrintTo(const PanelCall& c, std::ostream* os) {
  *os << c.op << "(" << c.level << ", \"" << c.msg << "\")";
}

inline PanelCall append(const std::string& level, const std::string& msg) { return {"append", level, msg}; }
inline PanelCall replace(const std::string& level, const std::string& msg) { return {"replace", level, msg}; }

template <class Pred>
bool await(Pred pred, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (auto& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / ("qfu_engine_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name, const Bytes& content) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
    return p.string();
  }
  std::string file(const std::string& name, const std::string& content) const { return file(name, to_bytes(content)); }

 private:
  std::filesystem::path path_;
};

inline Bytes random_image(std::size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// `text` (ASCII) as UTF-16 after its byte order mark, as Windows' editors save "Unicode" text.
inline Bytes utf16_text(std::string_view text, bool big_endian = false) {
  Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (char c : text) {
    const auto unit = static_cast<std::uint8_t>(c);
    out.push_back(big_endian ? 0 : unit);
    out.push_back(big_endian ? unit : 0);
  }
  return out;
}

// Records like RecordingPanel and runs the hook given for a message right after recording it, on
// the writer's thread: the flow is held there until the hook returns.
class HookPanel : public RecordingPanel {
 public:
  void on(const std::string& msg, std::function<void()> hook) { hooks_[msg] = std::move(hook); }
  void on_run_event(const RunEvent& event) override {
    RecordingPanel::on_run_event(event);
    for (const auto& line : run_lines(event)) run(line.text);
  }

 private:
  void run(const std::string& msg) {
    auto it = hooks_.find(msg);
    if (it == hooks_.end()) return;
    auto hook = std::move(it->second);
    hooks_.erase(it);
    hook();
  }
  std::map<std::string, std::function<void()>> hooks_;
};

}  // namespace qfu::test
