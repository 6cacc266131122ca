#pragma once
// The message levels of the two panels: each level names a text style (a Tk text tag) that
// colours the symbol a message begins with. The output panel and the news board have their own.

#include <string>
#include <vector>

namespace qfu {

// A message level: its name (also the name of its text style), the symbol a message begins with
// and that symbol's colour.
struct PanelLevel {
  std::string name;
  std::string symbol;  // UTF-8
  std::string colour;  // a name of the toolkit's colour table: blue, yellow, green, red
};

// The output panel's: "info", "progress", "success", "error", in this order.
const std::vector<PanelLevel>& output_panel_levels();
// The news board's: "info", "warning", "solved", in this order.
const std::vector<PanelLevel>& news_board_levels();

}  // namespace qfu
