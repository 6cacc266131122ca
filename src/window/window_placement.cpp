#include "window/window_placement.h"

#include <cstdio>

namespace qfu {

std::string WindowPlacement::geometry() const {
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d+%d+%d", width, height, x, y);
  return text;
}

WindowPlacement centred_placement(int screen_width, int screen_height, int width, int height) {
  // Integer division in C++ cuts toward zero: -5 / 2 is -2.
  return {width, height, (screen_width - width) / 2, (screen_height - height) / 2};
}

}  // namespace qfu
