// The window's layout is the same on every platform: each placed widget takes the same share of
// the window, whatever fonts, borders and paddings the platform's toolkit gives it. One table,
// measured in the Linux lane, is what the Linux lane and the Windows lane (under Wine) are both
// held to.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "window/app_test_fixture.h"

namespace qfu::test {
namespace {

struct Placed {
  std::string path;
  int x, y, width, height;  // in the window, in pixels
};

// Every placed widget of the 950 x 605 window, in the order of a depth-first walk from ".",
// measured in the Linux lane (Xvfb, Tk 8.6 on X11, the DejaVu fonts that stand in for the
// window's fonts there).
constexpr int kReferenceWidth = 950;
constexpr int kReferenceHeight = 605;
const std::vector<Placed> kReference = {
    {".news_panel", 0, 0, 410, 605},
    {".news_panel.news_upper_menu", 0, 5, 410, 25},
    {".news_panel.news_upper_menu.btn_connect_to_remote", 10, 5, 390, 25},
    {".news_panel.news_board", 0, 40, 410, 136},
    {".news_panel.news_board.news_text", 5, 40, 330, 136},
    {".news_panel.news_board.news_text_scrollbar", 340, 40, 13, 136},
    {".news_panel.firmware_board", 0, 186, 410, 370},
    {".news_panel.firmware_board.lbx_firmware", 5, 186, 149, 334},
    {".news_panel.firmware_board.firmware_text", 164, 186, 168, 370},
    {".news_panel.firmware_board.firmware_text_scrollbar", 337, 186, 13, 370},
    {".news_panel.news_lower_menu", 0, 566, 410, 25},
    {".news_panel.news_lower_menu.btn_upgrade_from_remote", 10, 566, 390, 25},
    {".user_panel", 410, 0, 441, 605},
    {".user_panel.user_upper_menu", 410, 5, 441, 25},
    {".user_panel.user_upper_menu.lb_port_list", 415, 5, 40, 17},
    {".user_panel.user_upper_menu.cb_port_list", 465, 9, 65, 17},
    {".user_panel.user_upper_menu.btn_select", 545, 5, 204, 25},
    {".user_panel.user_upper_menu.btn_clear", 769, 5, 72, 25},
    {".user_panel.display_board", 410, 40, 441, 513},
    {".user_panel.display_board.info_text", 415, 40, 342, 513},
    {".user_panel.display_board.info_text_scrollbar", 762, 40, 13, 513},
    {".user_panel.user_lower_menu", 410, 563, 441, 25},
    {".user_panel.user_lower_menu.btn_upgrade_from_local", 420, 563, 408, 25},
};

// A widget may be off by this share of the window's width (for x and width) or height (for y
// and height): 14 and 9 pixels. Measured under Wine, the worst is 0.84% (8 pixels: Windows draws
// the port row's label and selector 2 and 6 pixels wider, the scroll bars 4, and no padding
// narrows a widget); before the fonts were fitted and the widgets padded it was 14.5%.
constexpr double kTolerance = 0.015;

using Eval = std::function<std::string(const std::vector<std::string>&)>;

std::vector<Placed> placed_widgets(const Eval& eval) {
  auto number = [&](const char* what, const std::string& w) { return std::stoi(eval({"winfo", what, w})); };
  const int left = number("rootx", "."), top = number("rooty", ".");
  std::vector<Placed> out;
  std::vector<std::string> pending{"."};
  while (!pending.empty()) {
    const std::string w = pending.back();
    pending.pop_back();
    auto children = tcl_split(eval({"winfo", "children", w}));
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    if (w == "." || eval({"winfo", "manager", w}).empty()) continue;
    out.push_back({w, number("rootx", w) - left, number("rooty", w) - top, number("width", w), number("height", w)});
  }
  return out;
}

std::string described(const Placed& p) {
  char line[160];
  std::snprintf(line, sizeof line, "    {\"%s\", %d, %d, %d, %d},", p.path.c_str(), p.x, p.y, p.width, p.height);
  return line;
}

TEST_F(AppTest, EveryWidgetTakesTheReferenceShareOfTheWindow) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->info_text}) == "1"; }));
  eval({"update"});
  const double width = std::stoi(eval({"winfo", "width", "."}));
  const double height = std::stoi(eval({"winfo", "height", "."}));
  const std::vector<Placed> placed = placed_widgets([&](const auto& words) { return eval(words); });

  std::string all;
  for (const auto& p : placed) all += described(p) + "\n";
  const std::string measured = "the window is " + std::to_string(int(width)) + " x " + std::to_string(int(height)) +
                               "; its placed widgets:\n" + all;
  ASSERT_EQ(placed.size(), kReference.size()) << measured;
  std::vector<std::string> off_by_more;
  double worst = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    const Placed& r = kReference[i];
    ASSERT_EQ(p.path, r.path) << measured;
    const double off[] = {
        std::abs(p.x / width - double(r.x) / kReferenceWidth),
        std::abs(p.y / height - double(r.y) / kReferenceHeight),
        std::abs(p.width / width - double(r.width) / kReferenceWidth),
        std::abs(p.height / height - double(r.height) / kReferenceHeight),
    };
    const char* names[] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4; ++k) {
      worst = std::max(worst, off[k]);
      if (off[k] > kTolerance)
        off_by_more.push_back(p.path + " " + names[k] + " " + std::to_string(off[k] * 100) + "%");
    }
  }
  EXPECT_EQ(off_by_more, std::vector<std::string>{}) << measured;
  RecordProperty("worst_share_off_percent", std::to_string(worst * 100));
}

}  // namespace
}  // namespace qfu::test
