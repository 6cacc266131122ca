#pragma once
// The message levels of the two panels: each level names a text style (a Tk text tag) that
// colours the symbol a message begins with. The output panel's levels are the engine's
// (engine/output.h); the news board has its own.

#include <vector>

#include "engine/output.h"

namespace qfu {

// "info", "warning", "solved", in this order.
const std::vector<PanelLevel>& news_board_levels();

}  // namespace qfu
