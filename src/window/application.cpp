#include "window/application.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <tk.h>

#include <spdlog/spdlog.h>

#include "window/layout_fit.h"
#include "window/window_placement.h"
#include "gui/panel_levels.h"
#include "gui/tcl_call.h"
#include "gui/tcl_command.h"
#include "platform/program_folder.h"
#include "platform/side_files.h"
#include "serial/extra_ports.h"
#include "services/catalogue_text.h"

namespace qfu {
namespace {

constexpr int kBaseWidth = 950;
constexpr int kBaseHeight = 605;

// The Tcl commands behind the widgets' actions.
constexpr const char* kCmdReconnect = "::qfu::app::reconnect_to_remote";
constexpr const char* kCmdRemoteUpgrade = "::qfu::app::create_remote_upgrade_thread";
constexpr const char* kCmdSelect = "::qfu::app::select_firmware";
constexpr const char* kCmdClear = "::qfu::app::clear_info_text";
constexpr const char* kCmdPortChosen = "::qfu::app::report_chosen_port";
constexpr const char* kCmdLocalUpgrade = "::qfu::app::create_upgrade_thread";
constexpr const char* kCmdDetails = "::qfu::app::show_firmware_details";
constexpr const char* kCmdDrop = "::qfu::app::on_drop_file";

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Application::Application(Tcl_Interp* interp, std::string master, ApplicationOptions options)
    : interp_(interp),
      options_(std::move(options)),
      program_folder_(options_.program_folder.empty() ? qfu::program_folder() : options_.program_folder),
      side_files_(qfu::side_files(program_folder_)),
      master_(std::move(master)) {
  make_side_folders(side_files_);
  if (options_.updator.avrdude_folder.empty()) options_.updator.avrdude_folder = program_folder_;
  // The system's ports, then the extra ports that the user names (serial/extra_ports.h).
  if (!options_.network.port_lister)
    options_.network.port_lister =
        make_lister_with_extra_ports(make_system_port_lister(), side_files_.extra_ports_conf);
  // The frame base: a child of the top-level window that is never placed.
  self = child(master_, "application");
  tk({"frame", self});
  register_commands();
  createWindow(master_, kBaseWidth, kBaseHeight);
  createWidget(master_);
  start_background_services();
  initialize_news_board();
  initialize_output_board();
}

Application::~Application() {
  // The product never destroys its Application (the process ends with the window); tests do,
  // after letting a running upgrade worker finish.
  gui_.serve_until([this] { return running_workers_ == 0; });
  // The services' workers may be waiting for a hand-over: keep serving the GUI thread's events
  // while the manager winds down on another thread. Nothing cuts the winding down short, so the
  // thread takes no stop token; it is joined on every way out of this block.
  if (network_manager) {
    std::atomic<bool> stopped{false};
    std::jthread stopper([&] {
      network_manager.reset();
      stopped = true;
    });
    gui_.serve_until([&] { return stopped.load(); });
    stopper.join();
  }
  for (const auto& name : commands_) delete_tcl_command(interp_, name);
  if (!port_end_trace_.empty()) {
    try {
      tk({"trace", "remove", "variable", std::string("::") + port_item_variable, "write", port_end_trace_});
    } catch (const TclError&) {
    }
  }
  for (const auto& path : {news_panel, user_panel, self}) {
    try {
      if (!path.empty()) tk({"destroy", path});
    } catch (const TclError&) {
    }
  }
  for (const char* font : {kFontA, kFontB, kFontUi}) {
    try {
      tk({"font", "delete", font});
    } catch (const TclError&) {
    }
  }
}

std::string Application::tk(const std::vector<std::string>& words) { return tcl_eval(interp_, words); }

std::string Application::child(const std::string& parent, const std::string& name) const {
  return parent == "." ? "." + name : parent + "." + name;
}

void Application::register_commands() {
  auto add = [this](const char* name, std::function<void(const std::vector<std::string>&)> action,
                    std::string result = {}) {
    create_tcl_command(interp_, name, [action = std::move(action), result](const std::vector<std::string>& args) {
      action(args);
      return result;
    });
    commands_.push_back(name);
  };
  add(kCmdReconnect, [this](auto&) { reconnect_to_remote(); });
  add(kCmdRemoteUpgrade, [this](auto&) { create_remote_upgrade_thread(); });
  add(kCmdSelect, [this](auto&) { select_firmware(); });
  add(kCmdClear, [this](auto&) { clear_info_text(); });
  add(kCmdPortChosen, [this](auto&) { report_chosen_port(); });
  add(kCmdLocalUpgrade, [this](auto&) { create_upgrade_thread(); });
  add(kCmdDetails, [this](auto&) { show_firmware_details(); });
  // The drop's action answered to the drag source.
  add(kCmdDrop, [this](const std::vector<std::string>& args) { on_drop_file(args.empty() ? "" : args[0]); }, "copy");
}

void Application::createWindow(const std::string& root, int width, int height) {
  int screen_width = std::stoi(tk({"winfo", "screenwidth", root}));
  int screen_height = std::stoi(tk({"winfo", "screenheight", root}));
  WindowPlacement placement = centred_placement(screen_width, screen_height, width, height);
  tk({"wm", "geometry", root, placement.geometry()});
  tk({"wm", "maxsize", root, std::to_string(2 * width), std::to_string(2 * height)});
  tk({"wm", "minsize", root, std::to_string(width), std::to_string(height)});
}

void Application::make_frame(std::string& field, const std::string& parent, const std::string& name,
                             const std::vector<std::string>& options, const std::vector<std::string>& pack) {
  field = child(parent, name);
  tk(joined({"frame", field}, options));
  tk(joined({"pack", field}, pack));
}

void Application::make_button(std::string& field, const std::string& parent, const std::string& name,
                              const std::string& label, int width, const std::string& command,
                              const std::vector<std::string>& pack) {
  field = child(parent, name);
  tk({"button", field, "-text", label, "-width", std::to_string(width), "-height", "1", "-font", kFontUi, "-command",
      command});
  tk(joined({"pack", field}, pack));
  pad_to_reference(interp_, field);
}

// A text box with a vertical scroll bar at its right; the field names the text widget, the
// scroll bar is its sibling "<name>_scrollbar". Lines wrap at blanks, so that a word stays whole
// (a word longer than a line still breaks inside).
void Application::make_scrolled_text(std::string& field, const std::string& parent, const std::string& name,
                                     int width, int height, const std::vector<std::string>& pack) {
  field = child(parent, name);
  std::string bar = child(parent, name + "_scrollbar");
  tk({"text", field, "-width", std::to_string(width), "-height", std::to_string(height), "-font", kFontA,
      "-state", "normal", "-wrap", "word", "-yscrollcommand", tcl_list({bar, "set"})});
  tk({"scrollbar", bar, "-orient", "vertical", "-command", tcl_list({field, "yview"})});
  tk(joined({"pack", field}, pack));
  pad_to_reference(interp_, field);
  tk({"pack", bar, "-side", "left", "-fill", "y"});
}

void Application::createWidget(const std::string& master) {
  // The widgets' sizes in characters and lines below were chosen for the fonts of one desktop.
  // Other fonts are wider or taller per point at the usual scaling (X11's, where "Lucida Console"
  // falls back to a proportional font, and Windows' own at 96 dpi and above), so the columns and
  // the bottom row would overflow the fixed 950 x 605 window; one pixel per point keeps the whole
  // layout inside it on every platform.
  tk({"tk", "scaling", "-displayof", master, "1.0"});
  tk({"font", "create", kFontA, "-family", "Lucida Console", "-size", "10"});
  tk({"font", "create", kFontB, "-family", "Lucida Console", "-size", "8"});
  // The buttons', the label's and the port selector's font: the toolkit's default, as a font of
  // the window's own, so that fitting it changes nothing else.
  tk(joined({"font", "create", kFontUi}, tcl_split(tk({"font", "configure", "TkDefaultFont"}))));
  // Still, the same font and size are taller or narrower on another platform: each font is fitted
  // to the reference desktop's characters, and each widget padded to their room (layout_fit.h).
  for (const char* font : {kFontA, kFontB, kFontUi}) fit_font_to_reference(interp_, font);

  const std::vector<std::string> top_fill_x{"-side", "top", "-fill", "x", "-pady", "5"};

  // The news column.
  make_frame(news_panel, master, "news_panel", {"-width", "450"}, {"-side", "left", "-fill", "y"});
  make_frame(news_upper_menu, news_panel, "news_upper_menu", {"-height", "10"}, top_fill_x);
  make_button(btn_connect_to_remote, news_upper_menu, "btn_connect_to_remote", "Reconnect to remote", 61,
              kCmdReconnect, {"-side", "left", "-anchor", "n", "-padx", "10"});
  make_frame(news_board, news_panel, "news_board", {}, top_fill_x);
  make_scrolled_text(news_text, news_board, "news_text", 54, 10, {"-side", "left", "-anchor", "n", "-padx", "5"});
  make_frame(firmware_board, news_panel, "firmware_board", {}, top_fill_x);
  lbx_firmware = child(firmware_board, "lbx_firmware");
  // The chosen version stays chosen when text is selected in another program: the row is not
  // handed to the display's shared selection, which any other selection would take away.
  tk({"listbox", lbx_firmware, "-width", "29", "-height", "30", "-font", kFontB, "-selectmode", "browse",
      "-exportselection", "0"});
  tk({"pack", lbx_firmware, "-side", "left", "-anchor", "n", "-padx", "5"});
  pad_to_reference(interp_, lbx_firmware);
  tk({"bind", lbx_firmware, "<<ListboxSelect>>", kCmdDetails});
  make_scrolled_text(firmware_text, firmware_board, "firmware_text", 27, 28,
                     {"-side", "left", "-anchor", "n", "-padx", "5"});
  make_frame(news_lower_menu, news_panel, "news_lower_menu", {"-height", "10"}, top_fill_x);
  make_button(btn_upgrade_from_remote, news_lower_menu, "btn_upgrade_from_remote", "Upgrade from remote", 61,
              kCmdRemoteUpgrade, {"-side", "left", "-anchor", "n", "-padx", "10"});

  // The user column.
  make_frame(user_panel, master, "user_panel", {}, {"-side", "left", "-fill", "y"});
  make_frame(user_upper_menu, user_panel, "user_upper_menu", {"-height", "10"}, top_fill_x);
  lb_port_list = child(user_upper_menu, "lb_port_list");
  tk({"label", lb_port_list, "-text", "Port:", "-width", "6", "-height", "1", "-font", kFontUi});
  tk({"pack", lb_port_list, "-side", "left", "-anchor", "n", "-padx", "5"});
  pad_to_reference(interp_, lb_port_list);
  set_tcl_global(interp_, port_item_variable, "");
  cb_port_list = child(user_upper_menu, "cb_port_list");
  auto ports = serial_list();
  std::vector<std::string> values = ports && !ports->empty() ? *ports : std::vector<std::string>{"Empty"};
  tk({"ttk::combobox", cb_port_list, "-state", "readonly", "-textvariable", port_item_variable, "-width", "8",
      "-font", kFontUi, "-values", tcl_list(values)});
  tk({cb_port_list, "current", "0"});
  tk({"pack", cb_port_list, "-side", "left", "-anchor", "w", "-padx", "5"});
  pad_to_reference(interp_, cb_port_list);
  make_button(btn_select, user_upper_menu, "btn_select", "Select", 30, kCmdSelect,
              {"-side", "left", "-anchor", "w", "-padx", "10"});
  make_button(btn_clear, user_upper_menu, "btn_clear", "Clear", 8, kCmdClear,
              {"-side", "left", "-anchor", "w", "-padx", "10"});
  // A name wider than the selector can grow shows its end, whenever it is chosen and whenever the
  // selector's size changes (port_selector_fit.cpp); a name that fits is shown from its start.
  const std::string show_end = tcl_list({"catch", tcl_list({cb_port_list, "xview", "moveto", "1"})});
  port_end_trace_ = tcl_list({"apply", tcl_list({"args", tcl_list({"after", "idle", show_end})})});
  tk({"trace", "add", "variable", std::string("::") + port_item_variable, "write", port_end_trace_});
  tk({"bind", cb_port_list, "<Configure>", "+" + show_end});
  tk({"bind", cb_port_list, "<<ComboboxSelected>>", std::string("+") + kCmdPortChosen});
  fit_port_selector(values);
  make_frame(display_board, user_panel, "display_board", {}, top_fill_x);
  make_scrolled_text(info_text, display_board, "info_text", 56, 39, {"-side", "left", "-anchor", "n", "-padx", "5"});
  // Every key press is swallowed before the text class sees it; the mouse bindings stay.
  tk({"bind", info_text, "<KeyPress>", "break"});
  tk({"tkdnd::drop_target", "register", info_text, "DND_Files"});
  tk({"bind", info_text, "<<Drop>>", std::string(kCmdDrop) + " %D"});
  make_frame(user_lower_menu, user_panel, "user_lower_menu", {"-height", "10"}, top_fill_x);
  make_button(btn_upgrade_from_local, user_lower_menu, "btn_upgrade_from_local", "Upgrade from local", 64,
              kCmdLocalUpgrade, {"-side", "left", "-anchor", "n", "-padx", "10"});

  info_panel_ = std::make_unique<MessagePanel>(interp_, gui_, info_text, output_panel_levels());
  run_lines_ = std::make_unique<WindowRunLines>(*info_panel_);
  news_panel_ = std::make_unique<MessagePanel>(interp_, gui_, news_text, news_board_levels());

  output_to_panel("info", "Drag and drop local firmware into here.\n");
}

void Application::mainloop() { Tk_MainLoop(); }

// The news connection reads net.conf where side_files puts it; a missing one is named by that
// path, which "Reconnect to remote" reads again.
void Application::start_background_services() {
  network_manager = std::make_unique<NetworkManager>(*this, options_.network);
  network_manager->start_services(side_files_.net_conf);
}

void Application::initialize_output_board() { info_panel_->initialize_output_board(); }
void Application::initialize_news_board() { news_panel_->initialize_news_board(); }
// The Application's own writes wait until the GUI thread has applied them.
void Application::output_to_panel(const std::string& level, const std::string& msg) {
  gui_.call([&] { info_panel_->output_to_panel(level, msg); });
}
void Application::show_notice(const std::string& level, const std::string& msg) {
  gui_.call([&] { news_panel_->show_notice(level, msg); });
}
void Application::clear_info_text() { info_panel_->clear_info_text(); }

// Returns at once: the manager's worker reads net.conf again at the path start-up read, waits
// for the old connection, and the new news thread prints "Reconnecting remote end
// successfully!\n" once its connection is made.
void Application::reconnect_to_remote() { network_manager->reconnect_to_remote(); }

void Application::show_firmware_details() {
  std::vector<std::string> selected = tcl_split(tk({lbx_firmware, "curselection"}));
  if (selected.empty()) return;
  try {
    auto firmwares = firmware_list();
    // From the last selected position to the first, so the lowest one's details remain.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      tk({firmware_text, "delete", "1.0", "end"});
      std::size_t position = std::stoul(*it);
      if (!firmwares || !firmwares->is_array() || position >= firmwares->size()) return;
      write_firmware_details((*firmwares)[position], [this](const std::string& piece) {
        tk({firmware_text, "insert", "end", piece});
        tk({firmware_text, "see", "end"});
      });
    }
  } catch (const std::exception& e) {
    // A broken entry ends the handler; what was written stays, the panels say nothing.
    spdlog::debug("firmware details: {}", e.what());
  }
}

}  // namespace qfu
