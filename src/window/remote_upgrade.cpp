// "Upgrade from remote": the selected version's archive is downloaded to
// Firmware/origin/firmware.zip, every member is unpacked below Firmware/extract, and the first
// member that may be flashed goes to a new updator. The run is the engine's remote upgrade job
// (engine/remote_upgrade_job.h); the window gives it a worker, keeps a second run off the port
// meanwhile and notes the targets, the updator and the flashed path. A remote run disables no
// button.
#include <exception>

#include <spdlog/spdlog.h>

#include "window/application.h"
#include "frontend/remote_upgrade_job.h"
#include "gui/tcl_call.h"
#include "platform/failure.h"
#include "platform/side_files.h"
#include "platform/trusted_keys.h"
#include "workers/catchable_thread.h"

namespace qfu {

bool Application::refuse_while_remote_run() {
  if (!remote_run_in_progress_) return false;
  output_to_panel("error", "An upgrade from remote is still running!\n");
  return true;
}

void Application::create_remote_upgrade_thread() {
  std::vector<std::string> selected = tcl_split(tk({lbx_firmware, "curselection"}));
  if (selected.empty()) {
    output_to_panel("error", "You haven't selected any remote firmware!\n");
    return;
  }
  if (refuse_while_remote_run()) return;
  std::size_t index = std::stoul(selected.front());
  remote_run_in_progress_ = true;
  ++running_workers_;
  // The command returns at once; the worker goes on.
  std::make_shared<CatchableThread>([this, index] {
    start_to_remote_upgrade(index);
    remote_run_in_progress_ = false;
    --running_workers_;
  })->start();
}

void Application::start_to_remote_upgrade(std::size_t firmware_index) {
  try {
    const SideFiles& files = side_files_;
    RemoteUpgradeJob job;
    job.firmware_folder = files.firmware_folder;
    job.program_folder = program_folder_;
    job.profile = files.default_conf;
    job.updator = options_.updator;
    job.updator_output = run_lines_.get();
    job.trusted_keys = load_trusted_keys(files.trusted_keys_folders);
    job.firmware_list = [this] { return firmware_list(); };
    job.port = [this] { return port_item(); };
    job.targets_cleared = [this] { gui_.call([this] { target_file_list = std::vector<std::string>{}; }); };
    job.target_found = [this](const std::string& name) { gui_.call([&] { target_file_list->push_back(name); }); };
    job.updator_made = [this](std::shared_ptr<FirmwareUpdator> updator) { updator_.store(std::move(updator)); };
    job.flashing = [this](const std::string& firmware_file) { gui_.call([&] { file_path = firmware_file; }); };
    // The run's own lines are written as the window's commands write theirs: each is in the panel
    // before the worker goes on. The updator reports to the panel's run lines, as a local run's.
    WindowRunLines lines(*info_panel_, [this](const std::string& level, const std::string& msg) {
      output_to_panel(level, msg);
    });
    run_remote_upgrade(lines, job, firmware_index);
  } catch (...) {
    log_current_failure("remote upgrade worker");
  }
}

}  // namespace qfu
