#include "app/application.h"

#include <map>

#include "app/app_test_fixture.h"
#include "app/window_placement.h"

namespace qfu::test {
namespace {

std::map<std::string, std::string> as_dict(const std::vector<std::string>& list) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) out[list[i]] = list[i + 1];
  return out;
}

TEST_F(AppTest, WindowIsCentredAndLimited) {
  make_app();
  int sw = std::stoi(eval({"winfo", "screenwidth", "."}));
  int sh = std::stoi(eval({"winfo", "screenheight", "."}));
  std::string expected = centred_placement(sw, sh, 950, 605).geometry();
  if (sw == 1920 && sh == 1080) {
    EXPECT_EQ(expected, "950x605+485+237");
  }
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", "."}) == "1"; }));
  EXPECT_EQ(eval({"wm", "geometry", "."}), expected);
  EXPECT_EQ(eval({"wm", "minsize", "."}), "950 605");
  EXPECT_EQ(eval({"wm", "maxsize", "."}), "1900 1210");
}

// With the toolkit's own fonts of the platform, the fixed window shows every widget whole: none
// reaches past its right or bottom edge.
TEST_F(AppTest, EveryWidgetIsInsideTheWindow) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", "."}) == "1"; }));
  eval({"update"});
  const int width = std::stoi(eval({"winfo", "width", "."}));
  const int height = std::stoi(eval({"winfo", "height", "."}));
  EXPECT_EQ(width, 950);
  EXPECT_EQ(height, 605);
  const int left = std::stoi(eval({"winfo", "rootx", "."}));
  const int top = std::stoi(eval({"winfo", "rooty", "."}));
  std::vector<std::string> pending{"."};
  while (!pending.empty()) {
    std::string w = pending.back();
    pending.pop_back();
    for (const auto& c : tcl_split(eval({"winfo", "children", w}))) pending.push_back(c);
    if (w == "." || eval({"winfo", "manager", w}).empty()) continue;  // the Application frame is never placed
    const int right = std::stoi(eval({"winfo", "rootx", w})) - left + std::stoi(eval({"winfo", "width", w}));
    const int bottom = std::stoi(eval({"winfo", "rooty", w})) - top + std::stoi(eval({"winfo", "height", w}));
    EXPECT_LE(right, width) << w;
    EXPECT_LE(bottom, height) << w;
    EXPECT_EQ(eval({"winfo", "ismapped", w}), "1") << w;
  }
}

TEST_F(AppTest, NegativeOffsetsPlaceTheWindowPastTheScreenEdges) {
  auto& a = make_app();
  // The text that createWindow gives Tk on an 800 x 600 screen puts the corner at (-75, -2).
  eval({"wm", "geometry", ".", centred_placement(800, 600, 950, 605).geometry()});
  eval({"wm", "deiconify", "."});
#ifdef _WIN32
  // Windows' rootx and rooty are those of the area inside the window's frame; x and y its corner.
  const std::string x = "x", y = "y";
#else
  const std::string x = "rootx", y = "rooty";
#endif
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", x, "."}) == "-75" && eval({"winfo", y, "."}) == "-2"; }));
  EXPECT_EQ(eval({"wm", "geometry", "."}), "950x605+-75+-2");
  (void)a;
}

struct WidgetRow {
  std::string path;
  std::string widget_class;
  std::string text;    // -text, when the widget has one
  std::string width;   // -width ("" for no check)
  std::string height;  // -height
  std::string font;    // "A", "B" or "" for the toolkit's default
  std::string side, fill, anchor, padx, pady;
};

// Every widget of the window, in the order it is built: path, class, text, size, font, packing.
const std::vector<WidgetRow> kWidgets = {
    {".news_panel", "Frame", "", "450", "", "", "left", "y", "center", "0", "0"},
    {".news_panel.news_upper_menu", "Frame", "", "", "10", "", "top", "x", "center", "0", "5"},
    {".news_panel.news_upper_menu.btn_connect_to_remote", "Button", "Reconnect to remote", "61", "1", "", "left",
     "none", "n", "10", "0"},
    {".news_panel.news_board", "Frame", "", "", "", "", "top", "x", "center", "0", "5"},
    {".news_panel.news_board.news_text", "Text", "", "54", "10", "A", "left", "none", "n", "5", "0"},
    {".news_panel.firmware_board", "Frame", "", "", "", "", "top", "x", "center", "0", "5"},
    {".news_panel.firmware_board.lbx_firmware", "Listbox", "", "29", "30", "B", "left", "none", "n", "5", "0"},
    {".news_panel.firmware_board.firmware_text", "Text", "", "27", "28", "A", "left", "none", "n", "5", "0"},
    {".news_panel.news_lower_menu", "Frame", "", "", "10", "", "top", "x", "center", "0", "5"},
    {".news_panel.news_lower_menu.btn_upgrade_from_remote", "Button", "Upgrade from remote", "61", "1", "", "left",
     "none", "n", "10", "0"},
    {".user_panel", "Frame", "", "", "", "", "left", "y", "center", "0", "0"},
    {".user_panel.user_upper_menu", "Frame", "", "", "10", "", "top", "x", "center", "0", "5"},
    {".user_panel.user_upper_menu.lb_port_list", "Label", "Port:", "6", "1", "", "left", "none", "n", "5", "0"},
    {".user_panel.user_upper_menu.cb_port_list", "TCombobox", "", "8", "", "", "left", "none", "w", "5", "0"},
    {".user_panel.user_upper_menu.btn_select", "Button", "Select", "30", "1", "", "left", "none", "w", "10", "0"},
    {".user_panel.user_upper_menu.btn_clear", "Button", "Clear", "8", "1", "", "left", "none", "w", "10", "0"},
    {".user_panel.display_board", "Frame", "", "", "", "", "top", "x", "center", "0", "5"},
    {".user_panel.display_board.info_text", "Text", "", "56", "39", "A", "left", "none", "n", "5", "0"},
    {".user_panel.user_lower_menu", "Frame", "", "", "10", "", "top", "x", "center", "0", "5"},
    {".user_panel.user_lower_menu.btn_upgrade_from_local", "Button", "Upgrade from local", "64", "1", "", "left",
     "none", "n", "10", "0"},
};

TEST_F(AppTest, WidgetTreeFollowsTheTable) {
  make_app();
  std::map<std::string, std::vector<std::string>> packed_children;
  for (const auto& w : kWidgets) {
    SCOPED_TRACE(w.path);
    ASSERT_EQ(eval({"winfo", "exists", w.path}), "1");
    EXPECT_EQ(eval({"winfo", "class", w.path}), w.widget_class);
    std::string parent = w.path.substr(0, w.path.rfind('.'));
    if (parent.empty()) parent = ".";
    EXPECT_EQ(eval({"winfo", "parent", w.path}), parent);
    packed_children[parent].push_back(w.path);
    if (!w.text.empty()) {
      EXPECT_EQ(eval({w.path, "cget", "-text"}), w.text);
    }
    if (!w.width.empty()) {
      EXPECT_EQ(eval({w.path, "cget", "-width"}), w.width);
    }
    if (!w.height.empty()) {
      EXPECT_EQ(eval({w.path, "cget", "-height"}), w.height);
    }
    if (!w.font.empty()) {
      std::string font = eval({w.path, "cget", "-font"});
      EXPECT_EQ(eval({"font", "configure", font, "-family"}), "Lucida Console");
      EXPECT_EQ(eval({"font", "configure", font, "-size"}), w.font == "A" ? "10" : "8");
    }
    auto pack = as_dict(tcl_split(eval({"pack", "info", w.path})));
    EXPECT_EQ(pack["-side"], w.side);
    EXPECT_EQ(pack["-fill"], w.fill);
    EXPECT_EQ(pack["-anchor"], w.anchor);
    EXPECT_EQ(pack["-padx"], w.padx);
    EXPECT_EQ(pack["-pady"], w.pady);
    EXPECT_EQ(pack["-expand"], "0");
  }
  // Packed in kWidgets' order; a scrolled text box's scroll bar comes right after its text.
  for (const auto& [parent, children] : packed_children) {
    std::vector<std::string> slaves;
    for (const auto& s : tcl_split(eval({"pack", "slaves", parent})))
      if (s.find("_scrollbar") == std::string::npos) slaves.push_back(s);
    EXPECT_EQ(slaves, children) << parent;
  }
  for (const std::string& text : {app->news_text, app->firmware_text, app->info_text}) {
    std::string bar = text + "_scrollbar";
    EXPECT_EQ(eval({"winfo", "class", bar}), "Scrollbar");
    EXPECT_EQ(eval({text, "cget", "-state"}), "normal");
    EXPECT_EQ(eval({text, "cget", "-yscrollcommand"}), bar + " set");
  }
  EXPECT_EQ(eval({app->lbx_firmware, "cget", "-selectmode"}), "browse");
  // The Application's own frame is a child of "." that is never placed.
  EXPECT_EQ(eval({"winfo", "class", ".application"}), "Frame");
  EXPECT_EQ(eval({"winfo", "manager", ".application"}), "");
  EXPECT_EQ(eval({"winfo", "children", ".application"}), "");
}

TEST_F(AppTest, FirstLinePortSelectorAndActions) {
  make_app();
  // The first line, then the background services' start-up message (no net.conf here).
  EXPECT_EQ(styled(app->info_text),
            "<info>\u263C</info> Drag and drop local firmware into here.\n"
            "<error>\u2718</error> No news server is configured: write its address into " +
                (folder / "net.conf").string() + "\n");
  EXPECT_EQ(eval({app->info_text, "tag", "cget", "info", "-foreground"}), "blue");
  EXPECT_EQ(eval({app->news_text, "tag", "cget", "solved", "-foreground"}), "green");

  EXPECT_EQ(eval({app->cb_port_list, "cget", "-values"}), "Empty");
  EXPECT_EQ(eval({app->cb_port_list, "cget", "-state"}), "readonly");
  EXPECT_EQ(eval({app->cb_port_list, "cget", "-textvariable"}), "port_item");
  EXPECT_EQ(eval({"set", "::port_item"}), "Empty");

  // Each button runs its operation: "Clear" empties the output panel, "Upgrade from local"
  // without a chosen file reports it.
  eval({app->btn_clear, "invoke"});
  drain();
  EXPECT_EQ(info_text(), "");
  eval({app->btn_upgrade_from_local, "invoke"});
  drain();
  EXPECT_EQ(styled(app->info_text), "<error>\u2718</error> You haven't selected any firmware files!\n");
  // The buttons of the later commands are wired and harmless.
  for (const auto& b : {app->btn_connect_to_remote, app->btn_upgrade_from_remote})
    EXPECT_NO_THROW(eval({b, "invoke"})) << b;
  EXPECT_NE(eval({"bind", app->lbx_firmware, "<<ListboxSelect>>"}), "");
}

TEST_F(AppTest, KeyPressesInTheOutputPanelChangeNothing) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->info_text}) == "1"; }));
  auto press_keys = [&](const std::string& widget) {
    eval({"focus", "-force", widget});
    eval({widget, "mark", "set", "insert", "end"});
    for (const std::string key : {"a", "Return", "BackSpace", "Delete", "space", "Tab", "Up", "Home"})
      eval({"event", "generate", widget, "<KeyPress>", "-keysym", key});
    eval({"event", "generate", widget, "<Control-KeyPress>", "-keysym", "h"});
    drain();
  };
  std::string before = styled(app->info_text);
  press_keys(app->info_text);
  EXPECT_EQ(styled(app->info_text), before);

  // The same keys do type into a text box without the filter (the check above is not blind).
  press_keys(app->news_text);
  EXPECT_NE(eval({app->news_text, "get", "1.0", "end-1c"}), "");

  // Mouse selection still works: a drag over the first line selects text.
  eval({"event", "generate", app->info_text, "<ButtonPress-1>", "-x", "5", "-y", "5"});
  eval({"event", "generate", app->info_text, "<B1-Motion>", "-x", "200", "-y", "5"});
  eval({"event", "generate", app->info_text, "<ButtonRelease-1>", "-x", "200", "-y", "5"});
  drain();
  EXPECT_NE(eval({app->info_text, "tag", "ranges", "sel"}), "");
}

TEST_F(AppTest, ServiceHostCallsFromAnotherThreadReachTheWidgets) {
  make_app();
  std::atomic<bool> done{false};
  std::string item_before, item_after;
  std::vector<std::string> values;
  std::thread worker([&] {
    item_before = app->port_item();
    app->set_port_values({"COM3", "COM4"});
    app->select_port(1);
    item_after = app->port_item();
    values = app->port_values();
    app->append_firmware_item("[stable] V2");
    app->show_notice("info", "news\n");
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(item_before, "Empty");
  EXPECT_EQ(item_after, "COM4");
  EXPECT_EQ(values, (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(app->firmware_item_count(), 1u);
  EXPECT_EQ(styled(app->news_text), "<info>\u263C</info> news\n");
}

}  // namespace
}  // namespace qfu::test
