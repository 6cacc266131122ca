#pragma once
// An output panel for tests that records every call and keeps the lines as the window would show them.

#include <mutex>
#include <string>
#include <vector>

#include "engine/output.h"

namespace qfu::test {

struct PanelCall {
  std::string op;  // "append", "replace", "clear", "styles"
  std::string level;
  std::string msg;
  bool operator==(const PanelCall&) const = default;
};

class RecordingPanel : public OutputPanel {
 public:
  void output_to_panel(const std::string& level, const std::string& msg) override { record({"append", level, msg}); }
  void replace_to_panel(const std::string& level, const std::string& msg) override { record({"replace", level, msg}); }
  void clear_info_text() override { record({"clear", "", ""}); }
  void initialize_output_board() override { record({"styles", "", ""}); }

  std::vector<PanelCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The messages in the order written, rewrites included, without the style calls.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
      if (c.op == "append" || c.op == "replace") out.push_back(c.msg);
    return out;
  }
  std::string last_message() const {
    auto m = messages();
    return m.empty() ? std::string() : m.back();
  }

 private:
  void record(PanelCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<PanelCall> calls_;
};

}  // namespace qfu::test
