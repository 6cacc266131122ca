#include "window/window_placement.h"

#include <gtest/gtest.h>

namespace qfu {
namespace {

struct PlacementCase {
  int screen_width, screen_height;
  int x, y;
  std::string geometry;
};

TEST(WindowPlacement, CentresAndCutsTowardZeroKeepingNegativeOffsets) {
  const PlacementCase table[] = {
      {1920, 1080, 485, 237, "950x605+485+237"},
      {1366, 768, 208, 81, "950x605+208+81"},    // 81.5 cut to 81
      {800, 600, -75, -2, "950x605+-75+-2"},     // -2.5 cut toward zero, not -3
      {950, 605, 0, 0, "950x605+0+0"},
      {949, 604, 0, 0, "950x605+0+0"},           // -0.5 cut to 0
      {3840, 2160, 1445, 777, "950x605+1445+777"},
  };
  for (const auto& c : table) {
    WindowPlacement p = centred_placement(c.screen_width, c.screen_height, 950, 605);
    EXPECT_EQ(p.width, 950);
    EXPECT_EQ(p.height, 605);
    EXPECT_EQ(p.x, c.x) << c.screen_width << "x" << c.screen_height;
    EXPECT_EQ(p.y, c.y) << c.screen_width << "x" << c.screen_height;
    EXPECT_EQ(p.geometry(), c.geometry);
  }
}

}  // namespace
}  // namespace qfu
