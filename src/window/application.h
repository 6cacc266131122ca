#pragma once
// The controller of the main window: it sizes and places the window, builds the widget tree,
// owns the panels, the shared lists and the state of the user's commands. It is a Tk frame
// child of the top-level window that is never placed, so it takes no room and shows nothing;
// the widgets are children of the top-level window and of the frames below it.
//
// Made, used and destroyed on the GUI thread; other threads reach the widgets through
// gui_thread() (and the panels, which hand over by themselves).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "window/window_run_lines.h"
#include "engine/firmware_updator.h"
#include "gui/gui_thread.h"
#include "gui/message_panel.h"
#include "platform/side_files.h"
#include "services/network_manager.h"
#include "services/service_host.h"

namespace qfu {

struct ApplicationOptions {
  // Where the side files are; empty: the folder of the running executable. They are resolved
  // once, when the window is made, and the folders that runs need are made then.
  std::filesystem::path program_folder;
  // The open-file dialog of "Select"; empty: the platform's dialog. Returns the chosen path or
  // the empty text when cancelled. Tests replace it.
  std::function<std::string()> choose_file;
  // The background services' seams (port lister, round interval).
  NetworkManagerOptions network;
  // The update engine's seams (timings, serial port factory). An empty avrdude folder is the
  // program folder.
  UpdatorOptions updator;
};

class Application : public ServiceHost {
 public:
  // master: the top-level window's path, ".".
  explicit Application(Tcl_Interp* interp, std::string master = ".", ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void createWindow(const std::string& root, int width, int height);
  void createWidget(const std::string& master);
  // Runs the event loop until the window is closed.
  void mainloop();

  // Panels.
  void initialize_output_board();
  void initialize_news_board();
  void output_to_panel(const std::string& level, const std::string& msg) override;
  void show_notice(const std::string& level, const std::string& msg) override;
  void clear_info_text();

  // Local upgrade commands.
  void on_drop_file(const std::string& data);
  void select_firmware();
  // The user chose a port in the selector: "Selected port: " and what the system tells of it
  // (port_chosen.cpp).
  void report_chosen_port();
  void create_upgrade_thread();
  void start_to_upgrade();

  // Remote upgrade (remote_upgrade.cpp), services.
  void create_remote_upgrade_thread();
  void start_to_remote_upgrade(std::size_t firmware_index);
  void close_connection() override;
  void reconnect_to_remote();
  void show_firmware_details();

  GuiThread& gui_thread() { return gui_; }
  MessagePanel& output_panel() { return *info_panel_; }
  MessagePanel& news_board_panel() { return *news_panel_; }
  Tcl_Interp* interp() const { return interp_; }
  const std::filesystem::path& program_folder() const { return program_folder_; }
  // Where the side files are, as resolved when the window was made.
  const SideFiles& side_files() const { return side_files_; }
  // The current firmware path (GUI thread).
  const std::optional<std::string>& current_file_path() const { return file_path; }
  // The target members of the latest remote archive (GUI thread).
  const std::optional<std::vector<std::string>>& current_target_files() const { return target_file_list; }
  // True from "Upgrade from remote" until its worker has ended; no second upgrade starts meanwhile.
  bool remote_run_in_progress() const { return remote_run_in_progress_; }
  // The name of the global Tcl variable bound to the port drop-down.
  static constexpr const char* port_item_variable = "port_item";

  // What the background services see of the window (application_service_host.cpp); callable
  // from any thread, handed over to the GUI thread and waited for.
  void set_serial_list(std::vector<std::string> ports) override;
  void set_port_values(const std::vector<std::string>& values) override;
  std::vector<std::string> port_values() override;
  std::string port_item() override;
  void select_port(std::size_t index) override;
  void set_news_list(Json news) override;
  std::shared_ptr<const FirmwareList> firmware_list() override;
  void set_firmware_list(std::shared_ptr<const FirmwareList> firmwares) override;
  void set_firmware_list(const Json& firmwares) { set_firmware_list(std::make_shared<const FirmwareList>(firmwares)); }
  void clear_news_board() override;
  std::size_t firmware_item_count() override;
  void clear_firmware_items() override;
  void append_firmware_item(const std::string& text) override;
  void append_firmware_items(const std::vector<std::string>& texts) override;
  void clear_firmware_details() override;

  // The shared lists, read from any thread: the old or the new value whole; nullptr: nothing yet.
  std::shared_ptr<const std::vector<std::string>> serial_list() const { return serial_list_.load(); }
  std::shared_ptr<const Json> news_list() const { return news_list_.load(); }
  std::shared_ptr<FirmwareUpdator> updator() const { return updator_.load(); }

  // Widget paths; each ends in the widget's name, which tells its kind (btn_ buttons, lbx_ list
  // boxes, cb_ drop-down lists, lb_ labels, *_text scrolled text boxes, *_panel/_board/_menu frames).
  std::string self;  // the never-placed frame of the Application itself
  std::string news_panel, news_upper_menu, btn_connect_to_remote, news_board, news_text, firmware_board,
      lbx_firmware, firmware_text, news_lower_menu, btn_upgrade_from_remote;
  std::string user_panel, user_upper_menu, lb_port_list, cb_port_list, btn_select, btn_clear, display_board,
      info_text, user_lower_menu, btn_upgrade_from_local;

  std::unique_ptr<NetworkManager> network_manager;

 private:
  void register_commands();
  // The five command buttons in their order: local, remote, reconnect, select, clear.
  std::vector<std::string> command_buttons() const;
  void set_command_buttons(const std::string& state);
  // While a remote run is in progress: says so in the output panel and returns true.
  bool refuse_while_remote_run();
  void start_background_services();
  std::string tk(const std::vector<std::string>& words);
  std::string child(const std::string& parent, const std::string& name) const;
  void make_frame(std::string& field, const std::string& parent, const std::string& name,
                  const std::vector<std::string>& options, const std::vector<std::string>& pack);
  void make_button(std::string& field, const std::string& parent, const std::string& name, const std::string& label,
                   int width, const std::string& command, const std::vector<std::string>& pack);
  void make_scrolled_text(std::string& field, const std::string& parent, const std::string& name, int width,
                          int height, const std::vector<std::string>& pack);
  // The port selector as wide as the longest of `values`, and "Select" beside it narrower when the
  // row needs its room (port_selector_fit.cpp).
  void fit_port_selector(const std::vector<std::string>& values);
  int pixels(const std::vector<std::string>& words);
  int packed_width(const std::string& widget);

  Tcl_Interp* interp_;
  GuiThread gui_;
  ApplicationOptions options_;
  std::filesystem::path program_folder_;
  SideFiles side_files_;  // resolved once, at start
  std::string master_;
  std::vector<std::string> commands_;
  std::string port_end_trace_;  // the trace on port_item that shows the end of a name cut short
  std::atomic<int> running_workers_{0};  // upgrade workers that still use this object
  // A remote run disables no button, so this is what keeps a second run off the port meanwhile.
  std::atomic<bool> remote_run_in_progress_{false};

  // Shared lists, replaced whole: a reader gets the old or the new value, never a mix; nullptr
  // until first set.
  std::atomic<std::shared_ptr<const std::vector<std::string>>> serial_list_;
  std::atomic<std::shared_ptr<const Json>> news_list_;
  std::atomic<std::shared_ptr<const FirmwareList>> firmware_list_;
  std::atomic<std::shared_ptr<FirmwareUpdator>> updator_;

  std::optional<std::string> file_path;
  std::optional<std::vector<std::string>> target_file_list;
  std::unique_ptr<MessagePanel> info_panel_;
  // The runs' events in info_panel_; the avrdude relay may report to it until the window goes.
  std::unique_ptr<WindowRunLines> run_lines_;
  std::unique_ptr<MessagePanel> news_panel_;
};

}  // namespace qfu
