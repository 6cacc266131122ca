#include "gui/panel_levels.h"

namespace qfu {

const std::vector<PanelLevel>& output_panel_levels() {
  static const std::vector<PanelLevel> levels{
      {"info", "\u263C", "blue"},
      {"progress", "\u27A2", "yellow"},
      {"success", "\u2714", "green"},
      {"error", "\u2718", "red"},
  };
  return levels;
}

const std::vector<PanelLevel>& news_board_levels() {
  static const std::vector<PanelLevel> levels{
      {"info", "\u263C", "blue"},
      {"warning", "\u2622", "yellow"},
      {"solved", "\u2611", "green"},
  };
  return levels;
}

}  // namespace qfu
