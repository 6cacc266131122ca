#pragma once
// The message levels of the two panels: each level names a text style (a Tk text tag) that
// colours the symbol a message begins with.

#include <string>
#include <vector>

namespace qfu {

struct PanelLevel {
  std::string name;    // also the tag name of its style
  std::string symbol;  // UTF-8
  std::string colour;  // a name of the toolkit's colour table
};

// "info", "progress", "success", "error", in this order.
const std::vector<PanelLevel>& output_panel_levels();
// "info", "warning", "solved", in this order.
const std::vector<PanelLevel>& news_board_levels();

}  // namespace qfu
