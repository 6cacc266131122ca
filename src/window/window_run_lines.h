#pragma once
// The window's side of an upgrade run: each event's lines (engine/run_texts.h) in the output
// panel, each at the panel's level of the same name; the transfer's progress counts up in place
// (MessagePanel::replace_to_panel).

#include <functional>
#include <string>

#include "engine/run_event.h"
#include "engine/run_texts.h"
#include "gui/message_panel.h"

namespace qfu {

// The output panel's level for a run's level: "info", "progress", "success", "error".
std::string panel_level(RunLevel level);

class WindowRunLines final : public RunObserver {
 public:
  // How an added line reaches the panel; empty: the panel's own output_to_panel, which hands it to
  // the GUI thread without waiting.
  using Append = std::function<void(const std::string& level, const std::string& msg)>;

  explicit WindowRunLines(MessagePanel& panel, Append append = {}) : panel_(panel), append_(std::move(append)) {}
  void on_run_event(const RunEvent& event) override;

 private:
  MessagePanel& panel_;
  Append append_;
};

}  // namespace qfu
