#pragma once
// An observer of a run for tests: records every event, and every line the events show
// (engine/run_texts.h) as the window's output panel gets them: appended, or rewriting the
// progress line, at the panel's level name.

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_event.h"
#include "engine/run_texts.h"

namespace qfu::test {

struct PanelCall {
  std::string op;  // "append", "replace"
  std::string level;
  std::string msg;
  bool operator==(const PanelCall&) const = default;
};

inline std::string level_name(RunLevel level) {
  switch (level) {
    case RunLevel::info:
      return "info";
    case RunLevel::progress:
      return "progress";
    case RunLevel::success:
      return "success";
    case RunLevel::error:
      return "error";
  }
  return "?";
}

class RecordingPanel : public RunObserver {
 public:
  void on_run_event(const RunEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    for (const auto& line : run_lines(event))
      calls_.push_back({line.replaces ? "replace" : "append", level_name(line.level), line.text});
  }

  std::vector<RunEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The verdicts reported so far, in order (a run reports one).
  std::vector<RunVerdict> verdicts() const {
    std::vector<RunVerdict> out;
    for (const auto& event : events())
      if (const auto* verdict = std::get_if<RunVerdict>(&event)) out.push_back(*verdict);
    return out;
  }
  std::vector<PanelCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The messages in the order written, rewrites included.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.msg);
    return out;
  }
  std::string last_message() const {
    auto m = messages();
    return m.empty() ? std::string() : m.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RunEvent> events_;
  std::vector<PanelCall> calls_;
};

// The run's one verdict: the cause of its failure, or none for a success. Fails the test when the
// run reported no verdict or more than one.
inline std::optional<FailureCause> verdict_cause(const RecordingPanel& panel) {
  const auto verdicts = panel.verdicts();
  EXPECT_EQ(verdicts.size(), 1u) << "a run reports one verdict";
  if (verdicts.empty() || verdicts.back().succeeded()) return std::nullopt;
  return verdicts.back().failure->cause;
}
// Whether the run's last event is its verdict.
inline bool ends_with_verdict(const RecordingPanel& panel) {
  const auto events = panel.events();
  return !events.empty() && std::holds_alternative<RunVerdict>(events.back());
}

}  // namespace qfu::test
