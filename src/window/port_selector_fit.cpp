// The port selector's width: as wide as its longest value, measured in its own font, so that a
// name such as /dev/ttyS0 or a rehearsal's link path is shown whole. The selector, "Select" and
// "Clear" share the row above the output log, and the row must stay inside the window's base size
// beside the news column. A wider selector first takes the room that the window leaves at the
// right of the row, then the room of "Select", which shrinks down to its text with a character
// of air at each side. Past that the selector keeps its widest size and shows the end of the
// chosen name: the device or link name, which tells ports apart, is at the end of a path, while
// its start (/dev/, a build folder) is shared by every port.
#include <algorithm>

#include "window/application.h"
#include "window/layout_fit.h"
#include "gui/tcl_call.h"

namespace qfu {
namespace {

constexpr int kSelectorMinChars = 8;  // the selector's width for short names such as COM3
constexpr int kSelectMaxChars = 30;   // "Select"'s width while the row has room for it
constexpr int kBaseRowWidth = 950;    // the window's base width

}  // namespace

int Application::pixels(const std::vector<std::string>& words) { return std::stoi(tk(words)); }

// A packed widget's width in its row: its requested width with its inner padding, and its outer
// padding at both sides (one value pads both sides alike).
int Application::packed_width(const std::string& widget) {
  const std::string info = tk({"pack", "info", widget});
  int width = pixels({"winfo", "reqwidth", widget}) + 2 * std::stoi(tk({"dict", "get", info, "-ipadx"}));
  const auto padx = tcl_split(tk({"dict", "get", info, "-padx"}));
  for (const auto& side : padx) width += (padx.size() == 1 ? 2 : 1) * std::stoi(side);
  return width;
}

void Application::fit_port_selector(const std::vector<std::string>& values) {
  const std::string font = tk({cb_port_list, "cget", "-font"});
  const std::string button_font = tk({btn_select, "cget", "-font"});
  // ttk's and Tk's widths in characters count the width of "0" of the widget's font.
  const int char_px = std::max(1, pixels({"font", "measure", font, "0"}));
  const int button_char_px = std::max(1, pixels({"font", "measure", button_font, "0"}));
  int text_px = 0;
  for (const auto& value : values) text_px = std::max(text_px, pixels({"font", "measure", font, value}));
  const int wanted_chars = std::max(kSelectorMinChars, (text_px + char_px - 1) / char_px);

  // The room of the selector's text and of "Select"'s: the window's base width less the news
  // column, the row's other widgets and the two widgets' own frames and padding.
  const int selector_chars_now = std::stoi(tk({cb_port_list, "cget", "-width"}));
  const int select_chars_now = std::stoi(tk({btn_select, "cget", "-width"}));
  int room = kBaseRowWidth - pixels({"winfo", "reqwidth", news_panel});
  for (const auto& widget : tcl_split(tk({"pack", "slaves", user_upper_menu}))) {
    const int width = packed_width(widget);
    if (widget == cb_port_list)
      room -= width - selector_chars_now * char_px;
    else if (widget == btn_select)
      room -= width - select_chars_now * button_char_px;
    else
      room -= width;
  }
  const int select_min_chars =
      (pixels({"font", "measure", button_font, "Select"}) + button_char_px - 1) / button_char_px + 2;
  const int selector_max_chars = std::max(kSelectorMinChars, (room - select_min_chars * button_char_px) / char_px);
  const int selector_chars = std::min(wanted_chars, selector_max_chars);
  const int select_chars =
      std::clamp((room - selector_chars * char_px) / button_char_px, select_min_chars, kSelectMaxChars);

  if (selector_chars != selector_chars_now) tk({cb_port_list, "configure", "-width", std::to_string(selector_chars)});
  if (select_chars != select_chars_now) tk({btn_select, "configure", "-width", std::to_string(select_chars)});
  for (const auto& widget : {cb_port_list, btn_select}) pad_to_reference(interp_, widget);
}

}  // namespace qfu
