#include "window/layout_fit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gui/tcl_call.h"

namespace qfu {
namespace {

// The reference desktop, which the window's sizes were drawn for: Tk 8.6 on X11 at tk scaling
// 1.0, as in the Linux lane (Xvfb; "Lucida Console" and the default font resolve to DejaVu Sans
// there). Its figures were measured there with "font metrics <font> -linespace", "font measure
// <font> 0" and each kind's "winfo reqwidth" and "winfo reqheight".
constexpr FontReference kFonts[] = {{kFontA, 13, 6}, {kFontB, 10, 5}, {kFontUi, 13, 6}};

// What a widget of each kind asks for beyond its characters (-width times its font's "0") and
// its lines (-height times its font's line and the kind's gap between lines): its border,
// highlight ring, padding and, for the port selector, its arrow.
struct KindReference {
  const char* widget_class;
  int width;
  int height;
  int line_gap;
  bool sized_in_lines;  // false: one line, whatever -height says
};
constexpr KindReference kKinds[] = {
    {"Button", 24, 12, 0, true},
    {"Label", 4, 4, 0, true},
    {"Text", 6, 6, 0, true},
    {"Listbox", 4, 4, 1, true},      // a pixel between rows
    {"TCombobox", 17, 4, 0, false},  // its -height counts the rows of its drop-down list
};

const KindReference* kind_reference(const std::string& widget_class) {
  for (const auto& k : kKinds)
    if (widget_class == k.widget_class) return &k;
  return nullptr;
}

int number(Tcl_Interp* interp, const std::vector<std::string>& words) { return std::stoi(tcl_eval(interp, words)); }

}  // namespace

const FontReference* font_reference(const std::string& font) {
  for (const auto& f : kFonts)
    if (font == f.font) return &f;
  return nullptr;
}

void fit_font_to_reference(Tcl_Interp* interp, const std::string& font) {
  const FontReference* reference = font_reference(font);
  if (!reference) return;
  const int start = number(interp, {"font", "configure", font, "-size"});
  if (start == 0) return;
  const int sign = start < 0 ? -1 : 1;
  auto fits = [&](int size) {
    tcl_eval(interp, {"font", "configure", font, "-size", std::to_string(sign * size)});
    return number(interp, {"font", "metrics", font, "-linespace"}) <= reference->linespace &&
           number(interp, {"font", "measure", font, "0"}) <= reference->zero_width;
  };
  // A font's line and characters grow with its size: step up while the next size still fits,
  // or down until one does. The bound stops the climb for a font that does not grow.
  constexpr int kLargest = 100;
  int size = std::abs(start);
  if (fits(size)) {
    while (size < kLargest && fits(size + 1)) ++size;
  } else {
    while (size > 1 && !fits(--size)) {
    }
  }
  tcl_eval(interp, {"font", "configure", font, "-size", std::to_string(sign * size)});
}

void pad_to_reference(Tcl_Interp* interp, const std::string& widget) {
  if (tcl_eval(interp, {"winfo", "manager", widget}) != "pack") return;
  const KindReference* kind = kind_reference(tcl_eval(interp, {"winfo", "class", widget}));
  if (!kind) return;
  const FontReference* font = font_reference(tcl_eval(interp, {widget, "cget", "-font"}));
  if (!font) return;
  const int chars = number(interp, {widget, "cget", "-width"});
  const int lines = kind->sized_in_lines ? number(interp, {widget, "cget", "-height"}) : 1;
  auto padding = [](int units, int wanted, int requested) {
    return units > 0 ? std::max(0, wanted - requested) / 2 : 0;
  };
  const int ipadx =
      padding(chars, chars * font->zero_width + kind->width, number(interp, {"winfo", "reqwidth", widget}));
  const int ipady = padding(lines, lines * (font->linespace + kind->line_gap) + kind->height,
                            number(interp, {"winfo", "reqheight", widget}));
  tcl_eval(interp, {"pack", "configure", widget, "-ipadx", std::to_string(ipadx), "-ipady", std::to_string(ipady)});
}

}  // namespace qfu
