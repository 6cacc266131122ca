#pragma once
// Where the main window opens: centred on the screen, the offsets cut toward zero, a negative
// offset kept (the window then reaches past the screen's left or top edge).

#include <string>

namespace qfu {

struct WindowPlacement {
  int width;
  int height;
  int x;
  int y;
  // The toolkit's geometry text "WxH+X+Y"; a negative offset reads "+-75", which Tk takes as
  // 75 pixels past the left (or top) edge.
  std::string geometry() const;
};

WindowPlacement centred_placement(int screen_width, int screen_height, int width, int height);

}  // namespace qfu
