#include "engine/firmware_updator.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "engine/avrdude_runner.h"
#include "engine/firmware_classifier.h"
#include "engine/firmware_content_check.h"
#include "platform/failure.h"
#include "serial/port_open_failure.h"
#include "serial/port_presence.h"

namespace qfu {

FirmwareUpdator::FirmwareUpdator(RunObserver& observer, UpdatorOptions options)
    : observer_(observer), options_(std::move(options)) {}

FirmwareUpdator::~FirmwareUpdator() { release_port(); }

void FirmwareUpdator::update_firmware(const std::string& profile, const std::string& com,
                                      const std::string& firmware_file) {
  update_firmware_as(classify_firmware(firmware_file), profile, com, firmware_file);
}

void FirmwareUpdator::update_firmware_as(FirmwareKind kind, const std::string& profile, const std::string& com,
                                         const std::string& firmware_file) {
  try {
    report(RunClassified{kind});
    switch (kind) {
      case FirmwareKind::mainboard_hex:
        run_hex_flow(com, firmware_file);
        break;
      case FirmwareKind::mainboard_bin:
        run_mainboard_flow(profile, com, firmware_file);
        break;
      case FirmwareKind::screen_bin:
        run_screen_flow(profile, com, firmware_file);
        break;
      case FirmwareKind::unrecognized:
        report(RunVerdict::failed(FailureCause::refused_image, "the file's name marks no board", FailureLine::none));
        break;
    }
  } catch (...) {
    // Only an observer that fails itself gets here (the flow closed its port before its verdict);
    // the run ends quietly on standard error.
    log_current_failure("upgrade run ended by a failure outside its flow");
  }
}

void FirmwareUpdator::wait_for_run_end() const {
  if (hex_run_.valid()) hex_run_.wait();
}

void FirmwareUpdator::report(const RunEvent& event) { observer_.on_run_event(event); }

bool FirmwareUpdator::run_was_ended() {
  std::lock_guard gate(port_gate_);
  return run_ended_;
}

void FirmwareUpdator::report_failure() {
  std::string text, advice;
  PortOpenProblem port_problem = PortOpenProblem::other;
  bool program_ending = false;
  try {
    throw;
  } catch (const PortOpenFailure& e) {
    text = e.what();
    advice = port_open_advice(e);
    port_problem = e.problem();
  } catch (const AvrdudeStartRefused& e) {
    text = e.what();
    program_ending = true;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown failure";
  }
  log_current_failure("Upgrading failed");
  const FailureCause cause = program_ending || run_was_ended() ? FailureCause::interrupted : cause_;
  RunVerdict verdict = RunVerdict::failed(cause, text, FailureLine::upgrading_failed, advice);
  verdict.failure->port_problem = port_problem;
  report(verdict);
}

void FirmwareUpdator::check_signature(const std::string& firmware_file, const Bytes& image) {
  cause_ = FailureCause::signature;
  if (auto signer = check_local_signature(options_.local_signature, firmware_file, image))
    report(SignatureChecked{*signer});
}

void FirmwareUpdator::run_mainboard_flow(const std::string& profile, const std::string& com,
                                         const std::string& firmware_file) {
  bool upgraded = false;
  try {
    begin(RunStep::settings_read);
    cause_ = FailureCause::port;
    initialize_serial_configuration(profile, com);
    cause_ = FailureCause::refused_image;
    load_firmware_image(firmware_file, mainboard_flash_size, "the mainboard's 256 KiB flash");
    check_signature(firmware_file, *image_);
    cause_ = FailureCause::refused_image;
    if (options_.image_read) options_.image_read();
    check_firmware_content(FirmwareKind::mainboard_bin, firmware_file, *image_);
    begin(RunStep::boot_mode);
    cause_ = FailureCause::port;
    enter_boot_mode();
    begin(RunStep::mainboard_transfer);
    upgrade_mainboard(firmware_file);
    begin(RunStep::restart);
    cause_ = FailureCause::port;
    reconnect_serial();
    report(BoardUpgraded{UpgradedBoard::mainboard});
    close_serial();
    upgraded = true;
  } catch (...) {
    release_port();
    report_failure();
  }
  if (upgraded) report(RunVerdict::success());
}

void FirmwareUpdator::run_screen_flow(const std::string& profile, const std::string& com,
                                      const std::string& firmware_file) {
  bool upgraded = false;
  try {
    begin(RunStep::settings_read);
    cause_ = FailureCause::port;
    initialize_serial_configuration(profile, com);
    cause_ = FailureCause::refused_image;
    load_firmware_image(firmware_file, firmware_file_limit, "64 MiB");
    check_signature(firmware_file, *image_);
    cause_ = FailureCause::refused_image;
    if (options_.image_read) options_.image_read();
    check_firmware_content(FirmwareKind::screen_bin, firmware_file, *image_);
    begin(RunStep::normal_mode);
    cause_ = FailureCause::port;
    enter_normal_mode();
    begin(RunStep::screen_transfer);
    upgrade_screen(firmware_file);
    report(BoardUpgraded{UpgradedBoard::screen});
    cause_ = FailureCause::port;
    close_serial();
    upgraded = true;
  } catch (...) {
    release_port();
    report_failure();
  }
  if (upgraded) report(RunVerdict::success());
}

void FirmwareUpdator::run_hex_flow(const std::string& com, const std::string& firmware_file) {
  try {
    cause_ = FailureCause::avrdude_exit;
    const char* search_path = std::getenv("PATH");
    auto avrdude = find_avrdude(options_.avrdude_folder, search_path ? search_path : "");
    // avrdude reads the file itself, by its path; what it will read is checked here first, so that
    // a missing, empty or special file, or one that is no whole Intel HEX image, never starts it.
    cause_ = FailureCause::refused_image;
    load_firmware_image(firmware_file, firmware_file_limit, "64 MiB");
    const Bytes text = std::move(*image_);
    image_.reset();
    check_signature(firmware_file, text);
    cause_ = FailureCause::refused_image;
    check_firmware_content(FirmwareKind::mainboard_hex, firmware_file, text);
    // With this programmer avrdude never ends by itself when the port is missing.
    cause_ = FailureCause::port;
    if (!serial_port_present(com)) throw Failure("serial port no longer available");
    begin(RunStep::avrdude_flash);
    cause_ = FailureCause::avrdude_exit;
    hex_run_ = start_avrdude_relay(observer_, start_avrdude(avrdude, com, firmware_file), options_.avrdude_silence);
  } catch (...) {
    report_failure();
  }
}

void FirmwareUpdator::read_progress_in_avrdude(ChildProcess& upgrador) {
  relay_avrdude_output(observer_, upgrador, options_.avrdude_silence);
}

}  // namespace qfu
