#pragma once
// The output panel as its writers see it. The window's text box implements it; the update
// engine and the application write through the same object.

#include <string>

namespace qfu {

class OutputPanel {
 public:
  virtual ~OutputPanel() = default;
  // Appends one message: the level's symbol in the level's style, a blank and msg. Unknown levels are ignored.
  virtual void output_to_panel(const std::string& level, const std::string& msg) = 0;
  // Rewrites the progress line (or, when none is remembered, the last line) with a blank and msg.
  virtual void replace_to_panel(const std::string& level, const std::string& msg) = 0;
  // Removes all text; the styles stay.
  virtual void clear_info_text() = 0;
  // (Re)defines the four output styles.
  virtual void initialize_output_board() = 0;
};

}  // namespace qfu
