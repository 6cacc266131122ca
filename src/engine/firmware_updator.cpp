#include "engine/firmware_updator.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "engine/avrdude_runner.h"
#include "engine/firmware_classifier.h"
#include "engine/firmware_content_check.h"
#include "platform/failure.h"
#include "platform/program_folder.h"
#include "serial/port_open_failure.h"
#include "serial/port_presence.h"

namespace qfu {

FirmwareUpdator::FirmwareUpdator(OutputPanel& output, UpdatorOptions options)
    : output_panel(output), options_(std::move(options)) {
  initialize_output_board();
}

FirmwareUpdator::~FirmwareUpdator() { release_port(); }

void FirmwareUpdator::update_firmware(const std::string& profile, const std::string& com,
                                      const std::string& firmware_file) {
  update_firmware_as(classify_firmware(firmware_file), profile, com, firmware_file);
}

void FirmwareUpdator::update_firmware_as(FirmwareKind kind, const std::string& profile, const std::string& com,
                                         const std::string& firmware_file) {
  try {
    switch (kind) {
      case FirmwareKind::mainboard_hex:
        output_to_panel("success", "Detected mainboard hex file!\n");
        run_hex_flow(com, firmware_file);
        break;
      case FirmwareKind::mainboard_bin:
        output_to_panel("success", "Detected mainboard bin file!\n");
        run_mainboard_flow(profile, com, firmware_file);
        break;
      case FirmwareKind::screen_bin:
        output_to_panel("success", "Detected LCD bin file!\n");
        run_screen_flow(profile, com, firmware_file);
        break;
      case FirmwareKind::unrecognized:
        output_to_panel("error", "Unrecognized file!\n");
        break;
    }
  } catch (...) {
    // Only a panel that fails itself gets here (the flow closed its port before its failure line);
    // the run ends quietly on standard error.
    log_current_failure("upgrade run ended by a failure outside its flow");
  }
}

void FirmwareUpdator::wait_for_run_end() const {
  if (hex_run_.valid()) hex_run_.wait();
}

void FirmwareUpdator::report_failure() {
  std::string text, advice;
  try {
    throw;
  } catch (const PortOpenFailure& e) {
    text = e.what();
    advice = port_open_advice(e);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown failure";
  }
  log_current_failure("Upgrading failed");
  output_to_panel("error", "Upgrading failed! Detail: " + text + "\n");
  if (!advice.empty()) output_to_panel("info", advice);
}

void FirmwareUpdator::check_signature(const std::string& firmware_file, const Bytes& image) {
  if (auto signer = check_local_signature(options_.local_signature, firmware_file, image))
    output_to_panel("info", "Signature checked: signed by " + *signer + "\n");
}

void FirmwareUpdator::run_mainboard_flow(const std::string& profile, const std::string& com,
                                         const std::string& firmware_file) {
  try {
    output_to_panel("info", "Initializing Global Configuration...\n");
    initialize_serial_configuration(profile, com);
    load_firmware_image(firmware_file, mainboard_flash_size, "the mainboard's 256 KiB flash");
    check_signature(firmware_file, *image_);
    if (options_.image_read) options_.image_read();
    check_firmware_content(FirmwareKind::mainboard_bin, firmware_file, *image_);
    output_to_panel("info", "Entering Boot Mode...\n");
    enter_boot_mode();
    output_to_panel("info", "Start to Upgrade Mainboard...\n");
    upgrade_mainboard(firmware_file);
    output_to_panel("info", "Restart System...\n");
    reconnect_serial();
    output_to_panel("success", "Mainboard upgraded successfully!\n");
    close_serial();
  } catch (...) {
    release_port();
    report_failure();
  }
}

void FirmwareUpdator::run_screen_flow(const std::string& profile, const std::string& com,
                                      const std::string& firmware_file) {
  try {
    output_to_panel("info", "Initializing Global Configuration...\n");
    initialize_serial_configuration(profile, com);
    load_firmware_image(firmware_file, firmware_file_limit, "64 MiB");
    check_signature(firmware_file, *image_);
    if (options_.image_read) options_.image_read();
    check_firmware_content(FirmwareKind::screen_bin, firmware_file, *image_);
    output_to_panel("info", "Entering Normal Mode...\n");
    enter_normal_mode();
    output_to_panel("info", "Start to Upgrade LCD...\n");
    upgrade_screen(firmware_file);
    output_to_panel("success", "LCD upgraded successfully! You may restart your machine manually.\n");
    close_serial();
  } catch (...) {
    release_port();
    report_failure();
  }
}

void FirmwareUpdator::run_hex_flow(const std::string& com, const std::string& firmware_file) {
  try {
    auto folder = options_.avrdude_folder.empty() ? program_folder() : options_.avrdude_folder;
    const char* search_path = std::getenv("PATH");
    auto avrdude = find_avrdude(folder, search_path ? search_path : "");
    // avrdude reads the file itself, by its path; what it will read is checked here first, so that
    // a missing, empty or special file, or one that is no whole Intel HEX image, never starts it.
    load_firmware_image(firmware_file, firmware_file_limit, "64 MiB");
    const Bytes text = std::move(*image_);
    image_.reset();
    check_signature(firmware_file, text);
    check_firmware_content(FirmwareKind::mainboard_hex, firmware_file, text);
    // With this programmer avrdude never ends by itself when the port is missing.
    if (!serial_port_present(com)) throw Failure("serial port no longer available");
    output_to_panel("info", "Start to Upgrade Mainboard with avrdude!\n");
    output_to_panel("info",
                    "If AVRDUDE interrupted/threw exception, you can extract USB cable physically and restart "
                    "upgrading process.\n");
    hex_run_ = start_avrdude_relay(output_panel, start_avrdude(avrdude, com, firmware_file), options_.avrdude_silence);
  } catch (...) {
    report_failure();
  }
}

void FirmwareUpdator::read_progress_in_avrdude(ChildProcess& upgrador) {
  relay_avrdude_output(output_panel, upgrador, options_.avrdude_silence);
}

void FirmwareUpdator::output_to_panel(const std::string& level, const std::string& msg) {
  output_panel.output_to_panel(level, msg);
}

void FirmwareUpdator::replace_to_panel(const std::string& level, const std::string& msg) {
  output_panel.replace_to_panel(level, msg);
}

void FirmwareUpdator::initialize_output_board() { output_panel.initialize_output_board(); }

}  // namespace qfu
