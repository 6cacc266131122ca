#include "window/application.h"

#include <functional>
#include <map>

#include "serial/port_info.h"
#include "window/app_test_fixture.h"
#include "window/window_placement.h"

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

// The placed widgets that reach past the window's right or bottom edge, that are not shown, or
// that got less room than they asked for (a row too wide for its column squeezes its last
// widgets), each with its edges: none when the whole layout is inside.
using Eval = std::function<std::string(const std::vector<std::string>&)>;

std::vector<std::string> widgets_outside_the_window(const Eval& eval) {
  eval({"update"});
  const int width = std::stoi(eval({"winfo", "width", "."}));
  const int height = std::stoi(eval({"winfo", "height", "."}));
  const int left = std::stoi(eval({"winfo", "rootx", "."}));
  const int top = std::stoi(eval({"winfo", "rooty", "."}));
  std::vector<std::string> outside;
  std::vector<std::string> pending{"."};
  while (!pending.empty()) {
    std::string w = pending.back();
    pending.pop_back();
    for (const auto& c : tcl_split(eval({"winfo", "children", w}))) pending.push_back(c);
    if (w == "." || eval({"winfo", "manager", w}).empty()) continue;  // the Application frame is never placed
    const int right = std::stoi(eval({"winfo", "rootx", w})) - left + std::stoi(eval({"winfo", "width", w}));
    const int bottom = std::stoi(eval({"winfo", "rooty", w})) - top + std::stoi(eval({"winfo", "height", w}));
    const bool squeezed = std::stoi(eval({"winfo", "width", w})) < std::stoi(eval({"winfo", "reqwidth", w})) ||
                          std::stoi(eval({"winfo", "height", w})) < std::stoi(eval({"winfo", "reqheight", w}));
    if (right > width || bottom > height || squeezed || eval({"winfo", "ismapped", w}) != "1")
      outside.push_back(w + " right " + std::to_string(right) + " bottom " + std::to_string(bottom) +
                        (squeezed ? " squeezed" : ""));
  }
  return outside;
}

// With the toolkit's own fonts of the platform, the fixed window shows every widget whole: none
// reaches past its right or bottom edge.
TEST_F(AppTest, EveryWidgetIsInsideTheWindow) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", "."}) == "1"; }));
  eval({"update"});
  EXPECT_EQ(std::stoi(eval({"winfo", "width", "."})), 950);
  EXPECT_EQ(std::stoi(eval({"winfo", "height", "."})), 605);
  EXPECT_EQ(widgets_outside_the_window([&](const auto& words) { return eval(words); }), std::vector<std::string>{});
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

// The port selector grows with its longest name, measured in its own font, and "Select" gives
// up room to it, so that the row stays inside the window; a name too long even for that shows
// its end. Shorter names give the room back.
TEST_F(AppTest, ThePortSelectorShowsLongNamesWholeAndKeepsTheRowInTheWindow) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->cb_port_list}) == "1"; }));
  const Eval in_tk = [&](const std::vector<std::string>& words) { return eval(words); };
  const std::string font = eval({app->cb_port_list, "cget", "-font"});
  const std::string select_font = eval({app->btn_select, "cget", "-font"});
  auto measure = [&](const std::string& f, const std::string& text) {
    return std::stoi(eval({"font", "measure", f, text}));
  };
  const std::string rehearsal = "/work/main/build/dev/rehearsal/";  // with machine-sim: 42 characters
  const std::string too_long(160, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    bool whole;  // each name shown whole; else the longest shows its end
  };
  const Case cases[] = {
      {"a system port, cut at 8 characters before", {"/dev/ttyS0"}, true},
      {"a rehearsal's links", {"/dev/ttyS0", rehearsal + "machine-sim", rehearsal + "avr-sim"}, true},
      {"a name longer than the row", {"/dev/ttyS0", "/" + too_long + "/machine-sim"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ports->set_ports(c.ports);
    ASSERT_TRUE(pump_until([&] { return tcl_split(eval({app->cb_port_list, "cget", "-values"})) == c.ports; }));
    for (const auto& port : c.ports) {
      SCOPED_TRACE(port);
      eval({"set", "::port_item", port});
      eval({"update"});
      const auto view = tcl_split(eval({app->cb_port_list, "xview"}));
      ASSERT_EQ(view.size(), 2u);
      if (c.whole) {
        EXPECT_GE(std::stoi(eval({"winfo", "reqwidth", app->cb_port_list})), measure(font, port));
        EXPECT_EQ(std::stod(view[0]), 0.0);
        EXPECT_EQ(std::stod(view[1]), 1.0);
      } else if (port.size() > 100) {
        EXPECT_GT(std::stod(view[0]), 0.0);
        EXPECT_EQ(std::stod(view[1]), 1.0);  // the end: "machine-sim"
      }
    }
    EXPECT_EQ(widgets_outside_the_window(in_tk), std::vector<std::string>{});
    EXPECT_GE(std::stoi(eval({"winfo", "width", app->btn_select})), measure(select_font, "Select"));
  }
  ports->set_ports({"COM3"});
  ASSERT_TRUE(pump_until([&] { return eval({app->cb_port_list, "cget", "-values"}) == "COM3"; }));
  EXPECT_EQ(eval({app->cb_port_list, "cget", "-width"}), "8");
  EXPECT_EQ(eval({app->btn_select, "cget", "-width"}), "30");
}

// A lister that knows each port's description and serial number, as a USB adapter's.
class DescribedPortLister : public FakePortLister {
 public:
  using FakePortLister::FakePortLister;
  std::vector<PortInfo> list_port_infos() override {
    std::vector<PortInfo> out;
    for (const auto& device : list_ports())
      out.push_back({.device = device, .description = "USB-Serial CH340", .usb_serial = "5A7B", .kind = PortKind::usb});
    return out;
  }
};

// The selector offers the device names, which are what a run opens, and never a description.
TEST_F(AppTest, ThePortSelectorOffersDeviceNamesWhenTheListerDescribesThem) {
  auto described = std::make_shared<DescribedPortLister>(std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"});
  ApplicationOptions options;
  options.network.port_lister = described;
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] {
    return tcl_split(eval({app->cb_port_list, "cget", "-values"})) ==
           std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"};
  }));
  EXPECT_EQ(info_text().find("CH340"), std::string::npos);
}

// The port the user chooses is reported with what the system tells of it; a port it knows
// nothing of by its device name alone. The watcher's own choice of the first port is not.
TEST_F(AppTest, AChosenPortIsReportedWithItsDescription) {
  class FirstDescribed : public FakePortLister {
   public:
    using FakePortLister::FakePortLister;
    std::vector<PortInfo> list_port_infos() override {
      auto out = PortLister::list_port_infos();
      out.front().description = "USB-Serial CH340";
      out.front().usb_serial = "5A7B";
      return out;
    }
  };
  ApplicationOptions options;
  options.network.port_lister = std::make_shared<FirstDescribed>(std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"});
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::" + std::string(app->port_item_variable)}) == "/dev/ttyUSB0"; }));
  EXPECT_EQ(info_text().find("Selected port"), std::string::npos) << "the watcher's choice was reported";
  const std::vector<std::pair<std::string, std::string>> choices{
      {"1", "✔ Selected port: /dev/ttyACM0\n"},
      {"0", "✔ Selected port: /dev/ttyUSB0 (USB-Serial CH340, serial 5A7B)\n"},
  };
  for (const auto& [index, line] : choices) {
    app->clear_info_text();
    eval({app->cb_port_list, "current", index});
    eval({"event", "generate", app->cb_port_list, "<<ComboboxSelected>>"});
    drain();
    EXPECT_EQ(info_text(), line);
  }
}

// The three text boxes wrap their lines at blanks: a word is broken only when it is longer than a
// line. The progress line is still rewritten in place when it and the lines before it wrap.
TEST_F(AppTest, TextsWrapAtBlanksAndTheProgressLineIsStillRewrittenInPlace) {
  make_app();
  eval({"wm", "deiconify", "."});
  ASSERT_TRUE(pump_until([&] { return eval({"winfo", "ismapped", app->info_text}) == "1"; }));
  for (const std::string& text : {app->news_text, app->firmware_text, app->info_text})
    EXPECT_EQ(eval({text, "cget", "-wrap"}), "word") << text;
  app->clear_info_text();
  const std::string words =
      "Upgrade from remote flashes Model_M_V2.1.bin (type letter M) over YModem after the boot keys; "
      "readme.txt has no type letter and is only unpacked, as the catalogue says.";
  app->output_to_panel("info", words + "\n");
  drain();
  eval({"update"});
  const std::string t = app->info_text;
  const int display_lines = std::stoi(eval({t, "count", "-displaylines", "1.0", "1.0 lineend"})) + 1;
  ASSERT_GE(display_lines, 2) << "the line does not wrap: the test shows nothing";
  for (int i = 1; i < display_lines; ++i) {
    const std::string start = eval({t, "index", "1.0 + " + std::to_string(i) + " display lines display linestart"});
    EXPECT_EQ(eval({t, "get", start + " -1c"}), " ") << "display line " << i << " starts inside a word at " << start;
  }
  // A word longer than a line still breaks: it fills more than one display line.
  app->output_to_panel("info", std::string(300, 'W') + "\n");
  drain();
  eval({"update"});
  EXPECT_GE(std::stoi(eval({t, "count", "-displaylines", "2.0", "2.0 lineend"})), 1);

  app->output_to_panel("progress", "Upgrading... 4% " + words + "\n");
  app->output_to_panel("info", words + "\n");
  app->output_panel().replace_to_panel("progress", "Upgrading... 100% \n");
  drain();
  EXPECT_EQ(info_text(), "\u263C " + words + "\n\u263C " + std::string(300, 'W') +
                             "\n\u27A2 Upgrading... 100% \n\u263C " + words + "\n");
}

}  // namespace
}  // namespace qfu::test
