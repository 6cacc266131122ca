#pragma once
// The window's layout as on the reference desktop, whatever the platform's fonts and widgets.
// The widgets' sizes are given in characters and lines, and a platform's toolkit turns them into
// pixels with its own fonts, borders and paddings: under Windows the same fonts come out smaller
// and the native buttons thinner, so the fixed window would keep an empty band at its right and
// bottom. Each named font of the window is therefore fitted to the reference's character size,
// and each widget takes, through its packing's inner padding, the room that its characters and
// lines take on the reference desktop. On the reference desktop itself both are no-ops.

#include <string>

#include <tcl.h>

namespace qfu {

// The window's named fonts.
inline constexpr const char* kFontA = "qfu_font_a";    // "Lucida Console" 10: the text boxes
inline constexpr const char* kFontB = "qfu_font_b";    // "Lucida Console" 8: the firmware list
inline constexpr const char* kFontUi = "qfu_font_ui";  // the toolkit's default font: buttons, label, port selector

// The reference desktop's figures for one of the window's fonts, in pixels.
struct FontReference {
  const char* font;
  int linespace;   // the height of a line
  int zero_width;  // the width of "0", which the toolkit counts a widget's characters in
};
// The figures for the window's font of that name; nullptr for any other font.
const FontReference* font_reference(const std::string& font);

// Sets the font's size to the largest whose line is no taller and whose "0" is no wider than the
// reference's for that font, searching from its present size (points or, when negative, pixels).
// A font that the reference does not name is left alone.
void fit_font_to_reference(Tcl_Interp* interp, const std::string& font);

// Sets the packed widget's inner padding (pack's -ipadx, -ipady) so that it takes the room its
// characters and lines take on the reference desktop, when its own request is smaller; a request
// as large or larger gets none. Widgets of other kinds, or in fonts the reference does not name,
// are left alone. Call it again after the widget's -width or -height changes.
void pad_to_reference(Tcl_Interp* interp, const std::string& widget);

}  // namespace qfu
