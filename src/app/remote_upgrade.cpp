// "Upgrade from remote": the selected version's archive is downloaded to
// Firmware/origin/firmware.zip, every member is unpacked below Firmware/extract, and the first
// member that may be flashed goes to a new updator. A remote run disables no button.
#include <exception>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "engine/firmware_archive.h"
#include "gui/tcl_call.h"
#include "platform/failure.h"
#include "platform/side_files.h"
#include "services/firmware_download.h"

namespace qfu {

namespace {

// What entry `index` of the list, as it stands now, names for download.
ArchiveSource firmware_source(const std::shared_ptr<const Json>& firmwares, std::size_t index) {
  if (!firmwares || !firmwares->is_array() || index >= firmwares->size())
    throw Failure("the selected firmware is no longer in the list");
  return archive_source((*firmwares)[index]);
}

}  // namespace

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
  std::thread([this, index] {
    start_to_remote_upgrade(index);
    remote_run_in_progress_ = false;
    --running_workers_;
  }).detach();
}

void Application::start_to_remote_upgrade(std::size_t firmware_index) {
  try {
    const auto firmware_folder = std::filesystem::absolute(side_files(program_folder_).firmware_folder);
    const auto archive_path = firmware_folder / "origin" / "firmware.zip";
    const auto extract_folder = firmware_folder / "extract";

    // Download.
    try {
      ArchiveSource source = firmware_source(firmware_list(), firmware_index);
      output_to_panel("info", "Start to get firmware from remote...\n");
      const long status = download_archive(source, archive_path);
      if (status == 404) {
        output_to_panel("error", "Firmware doesn't exist\n");
        return;
      }
      if (status != 200) {
        output_to_panel("error", "Firmware downloaded error! Details: code--" + std::to_string(status) + "\n");
        return;
      }
      output_to_panel("success", "Firmware downloaded to Firmware/origin/\n");
    } catch (const std::exception& e) {
      output_to_panel("error", std::string("Firmware downloaded error! Details: ") + e.what() + "\n");
      return;
    }

    // Extraction: every member is written, the targets are noted in archive order.
    std::optional<std::filesystem::path> first_target;
    output_to_panel("info", "Start to extract files from zip...\n");
    gui_.call([this] { target_file_list = std::vector<std::string>{}; });
    try {
      FirmwareArchive archive(archive_path);
      for (std::size_t i = 0; i < archive.member_count(); ++i) {
        std::string name = archive.member_name(i);
        bool target = is_target_member(name);
        if (target) gui_.call([&] { target_file_list->push_back(name); });
        auto written = archive.extract(i, extract_folder);
        if (!first_target && is_flashable_member(name) && std::filesystem::is_regular_file(written))
          first_target = written;
      }
    } catch (const std::exception& e) {
      output_to_panel("error", std::string("Firmware extracted error! Details: ") + e.what() + "\n");
      return;
    }
    output_to_panel("success", "Firmware extracted to Firmware/extract\n");

    // Flash the first target member.
    auto updator = std::make_shared<FirmwareUpdator>(*info_panel_, options_.updator);
    updator_.set(updator);
    std::filesystem::path profile = side_files(program_folder_).default_conf;
    if (!first_target) return;
    std::string firmware_file = first_target->string();
    gui_.call([&] { file_path = firmware_file; });
    std::string com = port_item();
    updator->update_firmware(profile.string(), com, firmware_file);
    updator->wait_for_run_end();  // a HEX run holds the port until avrdude has ended
  } catch (...) {
    spdlog::error("remote upgrade worker: {}", trace_of_current());
  }
}

}  // namespace qfu
