#include "engine/output.h"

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

}  // namespace qfu
