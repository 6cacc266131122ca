// The user's commands for flashing a file that lies on the computer: the drop on the output
// panel, the "Select" dialog and "Upgrade from local".
#include <exception>
#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "window/application.h"
#include "engine/firmware_folder_lock.h"
#include "gui/tcl_call.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/side_files.h"
#include "platform/trusted_keys.h"
#include "workers/catchable_thread.h"

namespace qfu {

void Application::on_drop_file(const std::string& data) {
  // The drop's data is a list of paths in the toolkit's notation: taken apart as a list, a path
  // with braces, blanks or backslashes arrives as it was. A text that is no list is one path.
  std::vector<std::string> paths;
  try {
    paths = tcl_split(data);
  } catch (const TclError&) {
    paths = {data};
  }
  if (paths.empty()) return;  // nothing dropped: the choice stays
  if (paths.size() > 1) {
    output_to_panel("error", "Drop one firmware file at a time!\n");
    return;
  }
  file_path = paths.front();
  if (!paths.front().empty()) output_to_panel("success", "Selected path: " + paths.front() + "\n");
}

void Application::select_firmware() {
  std::string path;
  if (options_.choose_file) {
    path = options_.choose_file();
  } else {
    // Tk matches a filter's patterns as globs on X11, with the letter case as written ("bin"
    // alone would match only a file named "bin"): "*.hex" and "*.HEX" both, as the flows take
    // both. The dialog starts in the folder of the last chosen file, else in the Firmware folder,
    // else in the program folder; always in a folder given, so that a name typed relative is
    // taken in the folder the dialog shows, not in the program's working folder.
    std::error_code error;
    std::filesystem::path start;
    if (file_path && !file_path->empty()) start = path_from_text(*file_path).parent_path();
    if (start.empty() || !std::filesystem::is_directory(start, error)) start = side_files_.firmware_folder;
    if (!std::filesystem::is_directory(start, error)) start = program_folder_;
    path = tk({"tk_getOpenFile", "-initialdir", path_text(std::filesystem::absolute(start, error)), "-filetypes",
               tcl_list({tcl_list({"Firmware (*.bin *.hex *.HEX)", tcl_list({"*.bin", "*.hex", "*.HEX"})}),
                         tcl_list({"BIN", "*.bin"}), tcl_list({"HEX", tcl_list({"*.hex", "*.HEX"})}),
                         tcl_list({"All files", "*"})})});
  }
  file_path = path;
  if (!path.empty()) output_to_panel("success", "Selected path: " + path + "\n");
}

void Application::create_upgrade_thread() {
  if (!file_path) {
    output_to_panel("error", "You haven't selected any firmware files!\n");
    return;
  }
  if (refuse_while_remote_run()) return;
  // The buttons are the guard against a second run: they are disabled here, on the GUI thread,
  // before the worker exists, so that a second press in the same turn of events does nothing.
  if (tk({btn_upgrade_from_local, "cget", "-state"}) == "disabled") return;
  for (const auto& button : command_buttons()) tk({button, "configure", "-state", "disabled"});
  ++running_workers_;
  // The command returns at once; the worker goes on.
  std::make_shared<CatchableThread>([this] {
    start_to_upgrade();
    --running_workers_;
  })->start();
}

std::vector<std::string> Application::command_buttons() const {
  return {btn_upgrade_from_local, btn_upgrade_from_remote, btn_connect_to_remote, btn_select, btn_clear};
}

void Application::set_command_buttons(const std::string& state) {
  for (const auto& button : command_buttons()) gui_.call([&] { tk({button, "configure", "-state", state}); });
}

void Application::start_to_upgrade() {
  // The buttons were disabled by create_upgrade_thread; they stay so until the run is over, for a
  // HEX image until avrdude has ended and its verdict is written.
  try {
    // The updator reports to the output panel's run lines, which live as long as the window.
    // A file inside the Firmware folder is read under the folder's lock, so that no other run
    // unpacks over it meanwhile (for a HEX image the lock is held until avrdude has ended).
    // With a trusted key, a file with a signature beside it is flashed only when the signature holds.
    const SideFiles& files = side_files_;
    auto folder_lock = std::make_shared<FolderLock>();
    UpdatorOptions options = options_.updator;
    options.image_read = release_on_image_read(folder_lock);
    options.local_signature.keys = load_trusted_keys(files.trusted_keys_folders);
    auto updator = std::make_shared<FirmwareUpdator>(*run_lines_, options);
    updator_.store(updator);
    // Read at this moment: a drop during the run changes the path for the next run only.
    std::string com = port_item();
    std::string firmware_file = gui_.call([this] { return file_path.value_or(""); });
    try {
      *folder_lock = lock_for_local_file(*run_lines_, firmware_file, files.firmware_folder);
      updator->update_firmware(path_text(files.default_conf), com, firmware_file);  // reports its own failures
      updator->wait_for_run_end();
    } catch (const Failure& e) {  // the lock's
      run_lines_->on_run_event(local_lock_verdict(e.what()));
    }
    folder_lock->release();
  } catch (...) {
    log_current_failure("upgrade worker");
  }
  set_command_buttons("normal");
}

void Application::close_connection() {
  // Only a connection that is open is closed: after a finished run the port is already closed,
  // and closing it again would fail and end the port watcher for good.
  auto updator = updator_.load();
  if (!updator || !updator->has_serial_client() || !updator->serial_connected()) return;
  try {
    updator->close_serial();
  } catch (const Failure& e) {
    // The run closed it itself between the check and the close: nothing left to close.
    spdlog::debug("close_connection: {}", e.what());
  }
}

}  // namespace qfu
