// The window's fonts fitted to the reference desktop's characters, and its widgets padded to the
// room their characters and lines take there. The rooms below were measured in the Linux lane,
// the reference desktop, with each widget in its fitted font; they hold on every platform.
#include "window/layout_fit.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "window/app_test_fixture.h"
#include "gui/tk_test_interp.h"

namespace qfu::test {
namespace {

using Eval = std::function<std::string(const std::vector<std::string>&)>;

int size_of(const Eval& eval, const std::string& font) { return std::stoi(eval({"font", "configure", font, "-size"})); }

// The font's line and "0" are within the reference's, and at the next size up they are not.
::testing::AssertionResult fits_snugly(const Eval& eval, const std::string& font) {
  const FontReference* reference = font_reference(font);
  if (!reference) return ::testing::AssertionFailure() << font << " has no reference";
  auto within = [&] {
    return std::stoi(eval({"font", "metrics", font, "-linespace"})) <= reference->linespace &&
           std::stoi(eval({"font", "measure", font, "0"})) <= reference->zero_width;
  };
  const int size = size_of(eval, font);
  const std::string metrics = " (line " + eval({"font", "metrics", font, "-linespace"}) + ", \"0\" " +
                              eval({"font", "measure", font, "0"}) + ")";
  if (!within()) return ::testing::AssertionFailure() << font << " at " << size << metrics << " exceeds the reference";
  const int larger = size < 0 ? size - 1 : size + 1;
  eval({"font", "configure", font, "-size", std::to_string(larger)});
  const bool larger_fits = within();
  eval({"font", "configure", font, "-size", std::to_string(size)});
  if (larger_fits)
    return ::testing::AssertionFailure() << font << " at " << size << metrics << ": " << larger << " fits too";
  return ::testing::AssertionSuccess();
}

class LayoutFitTest : public TkInterpTest {
 protected:
  void SetUp() override {
    TkInterpTest::SetUp();
    eval({"tk", "scaling", "1.0"});
  }
  Eval in_tk() {
    return [this](const std::vector<std::string>& words) { return eval(words); };
  }
  // The fonts made and fitted as the window makes them.
  void make_fonts() {
    eval({"font", "create", kFontA, "-family", "Lucida Console", "-size", "10"});
    eval({"font", "create", kFontB, "-family", "Lucida Console", "-size", "8"});
    std::vector<std::string> ui{"font", "create", kFontUi};
    for (const auto& word : tcl_split(eval({"font", "configure", "TkDefaultFont"}))) ui.push_back(word);
    eval(ui);
    for (const char* font : {kFontA, kFontB, kFontUi}) fit_font_to_reference(interp, font);
  }
  // The room the packed widget takes: its request and its inner padding.
  std::pair<int, int> room(const std::string& w) {
    const std::string info = eval({"pack", "info", w});
    return {std::stoi(eval({"winfo", "reqwidth", w})) + 2 * std::stoi(eval({"dict", "get", info, "-ipadx"})),
            std::stoi(eval({"winfo", "reqheight", w})) + 2 * std::stoi(eval({"dict", "get", info, "-ipady"}))};
  }
};

// Faces of other proportions too: bold characters are wide for their line, so that their width
// holds the size; a monospaced face's line is tall for its characters in the smaller font.
TEST_F(LayoutFitTest, EachFontGetsTheLargestSizeWithinTheReferenceFromAnyStart) {
  struct Face {
    const char* family;
    const char* weight;
  };
  for (const char* font : {kFontA, kFontB, kFontUi}) {
    for (const Face face :
         {Face{"Lucida Console", "normal"}, Face{"Lucida Console", "bold"}, Face{"Courier", "normal"}}) {
      const std::string described = std::string(font) + " in " + face.family + " " + face.weight;
      std::set<int> sizes;
      for (int start : {1, 10, 40, -40}) {
        SCOPED_TRACE(described + " from " + std::to_string(start));
        eval({"font", "create", font, "-family", face.family, "-weight", face.weight, "-size", std::to_string(start)});
        fit_font_to_reference(interp, font);
        EXPECT_TRUE(fits_snugly(in_tk(), font));
        const int size = size_of(in_tk(), font);
        EXPECT_EQ(size < 0, start < 0) << "pixels stay pixels, points points";
        sizes.insert(std::abs(size));
        eval({"font", "delete", font});
      }
      EXPECT_EQ(sizes.size(), 1u) << described << ": the fit depends on where it starts";
    }
  }
  eval({"font", "create", "other", "-family", "Lucida Console", "-size", "40"});
  fit_font_to_reference(interp, "other");
  EXPECT_EQ(size_of(in_tk(), "other"), 40);
}

// A widget whose font is narrower and shorter than the reference's is padded to the room it takes
// on the reference desktop, again after its size in characters and lines changes; one in a larger
// font gets no padding; a widget that is not packed stays so.
TEST_F(LayoutFitTest, AWidgetInASmallerFontTakesItsReferenceRoom) {
  make_fonts();
  struct Case {
    std::vector<std::string> create;  // with the widget's path as its second word
    const char* font;
    std::vector<std::string> larger;  // the options that enlarge it
    std::pair<int, int> reference, reference_larger;
  };
  const std::string w = ".w";
  const Case cases[] = {
      {{"button", w, "-text", "Select", "-width", "10", "-height", "1"}, kFontUi, {"-width", "20", "-height", "2"},
       {84, 25}, {144, 38}},
      {{"label", w, "-text", "Port:", "-width", "6", "-height", "1"}, kFontUi, {"-width", "12", "-height", "2"},
       {40, 17}, {76, 30}},
      {{"text", w, "-width", "20", "-height", "5"}, kFontA, {"-width", "40", "-height", "10"}, {126, 71}, {246, 136}},
      {{"listbox", w, "-width", "15", "-height", "8"}, kFontB, {"-width", "30", "-height", "16"}, {79, 92}, {154, 180}},
      {{"ttk::combobox", w, "-width", "8"}, kFontUi, {"-width", "16", "-height", "20"}, {65, 17}, {113, 17}},
  };
  auto near = [](std::pair<int, int> got, std::pair<int, int> want) {
    // A padding is the same at both sides: an odd shortfall leaves one pixel.
    return std::abs(got.first - want.first) <= 1 && std::abs(got.second - want.second) <= 1;
  };
  auto text = [](std::pair<int, int> p) { return std::to_string(p.first) + " x " + std::to_string(p.second); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create[0]);
    std::vector<std::string> create = c.create;
    create.insert(create.end(), {"-font", c.font});
    eval(create);
    eval({"pack", w});
    const int fitted = size_of(in_tk(), c.font);

    // Widgets take a font's new size when the toolkit is next idle.
    eval({"font", "configure", c.font, "-size", "5"});
    eval({"update", "idletasks"});
    pad_to_reference(interp, w);
    EXPECT_LT(std::stoi(eval({"winfo", "reqwidth", w})), c.reference.first) << "the small font is not smaller";
    EXPECT_TRUE(near(room(w), c.reference)) << text(room(w)) << ", not " << text(c.reference);
    std::vector<std::string> larger{w, "configure"};
    larger.insert(larger.end(), c.larger.begin(), c.larger.end());
    eval(larger);
    pad_to_reference(interp, w);
    EXPECT_TRUE(near(room(w), c.reference_larger)) << text(room(w)) << ", not " << text(c.reference_larger);

    eval({"font", "configure", c.font, "-size", "30"});
    eval({"update", "idletasks"});
    pad_to_reference(interp, w);
    const std::string info = eval({"pack", "info", w});
    EXPECT_EQ(eval({"dict", "get", info, "-ipadx"}) + " " + eval({"dict", "get", info, "-ipady"}), "0 0");

    eval({"font", "configure", c.font, "-size", std::to_string(fitted)});
    eval({"destroy", w});
  }
  eval({"button", w, "-text", "Select", "-width", "10", "-font", kFontUi});
  pad_to_reference(interp, w);
  EXPECT_EQ(eval({"winfo", "manager", w}), "");
}

// The window's fonts are fitted once made, and the port selector and "Select" are padded again
// when the selector is sized for new names.
TEST_F(AppTest, TheWindowsFontsAreFittedAndThePortRowPaddedAgainWhenItChanges) {
  make_app();
  const Eval in_tk = [&](const std::vector<std::string>& words) { return eval(words); };
  for (const char* font : {kFontA, kFontB, kFontUi}) EXPECT_TRUE(fits_snugly(in_tk, font));

  // A font narrower than the reference's: the row's widgets keep the room their characters take
  // there (the reference's "0" is 6 pixels; a button adds 24, the selector 17).
  eval({"font", "configure", kFontUi, "-size", "5"});
  ports->set_ports({"/dev/ttyS0", "/dev/a-much-longer-port-name"});
  ASSERT_TRUE(pump_until([&] { return tcl_split(eval({app->cb_port_list, "cget", "-values"})).size() == 2; }));
  drain();
  EXPECT_NE(eval({app->cb_port_list, "cget", "-width"}), "8") << "the selector was not sized again";
  for (const auto& [widget, frame] : {std::pair{app->cb_port_list, 17}, std::pair{app->btn_select, 24}}) {
    const std::string info = eval({"pack", "info", widget});
    const int room =
        std::stoi(eval({"winfo", "reqwidth", widget})) + 2 * std::stoi(eval({"dict", "get", info, "-ipadx"}));
    const int chars = std::stoi(eval({widget, "cget", "-width"}));
    EXPECT_NEAR(room, 6 * chars + frame, 1) << widget << " of " << chars << " characters";
  }
}

}  // namespace
}  // namespace qfu::test
