#pragma once
// Where the update engine and the jobs built on it say what they do: one message a line, each at
// a level that selects its symbol and its colour. The window's output panel and the command
// line's terminal are the two implementations.

#include <string>
#include <vector>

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

// A message level: its name (also the name of its text style), the symbol a message begins with
// and that symbol's colour.
struct PanelLevel {
  std::string name;
  std::string symbol;  // UTF-8
  std::string colour;  // a name of the toolkit's colour table: blue, yellow, green, red
};

// The levels of the output: "info", "progress", "success", "error", in this order.
const std::vector<PanelLevel>& output_panel_levels();

}  // namespace qfu
