#include "engine/run_texts.h"

namespace qfu {
namespace {

RunLine info(std::string text) { return {RunLevel::info, std::move(text)}; }
RunLine success(std::string text) { return {RunLevel::success, std::move(text)}; }
RunLine error(std::string text) { return {RunLevel::error, std::move(text)}; }

std::vector<RunLine> lines_of(const RunClassified& event) {
  switch (event.kind) {
    case FirmwareKind::mainboard_hex:
      return {success("Detected mainboard hex file!\n")};
    case FirmwareKind::mainboard_bin:
      return {success("Detected mainboard bin file!\n")};
    case FirmwareKind::screen_bin:
      return {success("Detected LCD bin file!\n")};
    case FirmwareKind::unrecognized:
      break;
  }
  return {error("Unrecognized file!\n")};
}

std::vector<RunLine> lines_of(const RunStepBegun& event) {
  switch (event.step) {
    case RunStep::settings_read:
      return {info("Initializing Global Configuration...\n")};
    case RunStep::boot_mode:
      return {info("Entering Boot Mode...\n")};
    case RunStep::mainboard_transfer:
      return {info("Start to Upgrade Mainboard...\n")};
    case RunStep::restart:
      return {info("Restart System...\n")};
    case RunStep::normal_mode:
      return {info("Entering Normal Mode...\n")};
    case RunStep::screen_transfer:
      return {info("Start to Upgrade LCD...\n")};
    case RunStep::avrdude_flash:
      return {info("Start to Upgrade Mainboard with avrdude!\n"),
              info("If AVRDUDE interrupted/threw exception, you can extract USB cable physically and restart "
                   "upgrading process.\n")};
    case RunStep::avrdude_started:
      return {info("----------AVRDUDE PROCESSING START----------\n")};
    case RunStep::avrdude_ended:
      return {info("----------AVRDUDE PROCESSING END----------\n")};
    case RunStep::folder_wait:
      return {info("Waiting for another upgrade that uses the Firmware folder...\n")};
    case RunStep::download:
      return {info("Start to get firmware from remote...\n")};
    case RunStep::unpack:
      return {info("Start to extract files from zip...\n")};
  }
  return {};
}

std::vector<RunLine> lines_of(const RunProgress& event) {
  return {{RunLevel::progress, "Upgrading... " + std::to_string(progress_percent(event)) + "% \n", !event.first}};
}

std::vector<RunLine> lines_of(const AvrdudeLine& event) {
  if (event.kind == AvrdudeLineKind::interrupted) return {error("Upgrading interrupted! Details: " + event.text + "\n")};
  return {{RunLevel::progress, event.text}};
}

std::vector<RunLine> lines_of(const SignatureChecked& event) {
  return {info("Signature checked: signed by " + event.signer + "\n")};
}

std::vector<RunLine> lines_of(const BoardUpgraded& event) {
  if (event.board == UpgradedBoard::screen)
    return {success("LCD upgraded successfully! You may restart your machine manually.\n")};
  return {success("Mainboard upgraded successfully!\n")};
}

std::vector<RunLine> lines_of(const ArchiveDownloaded& event) {
  return {success("Firmware downloaded to " + event.folder + "\n")};
}

std::vector<RunLine> lines_of(const ArchiveFromCache&) { return {success("Firmware taken from the cache\n")}; }

std::vector<RunLine> lines_of(const ArchiveUnpacked& event) {
  return {success("Firmware extracted to " + event.folder + "\n")};
}

std::vector<RunLine> lines_of(const NothingToFlash& event) {
  std::string line = "Nothing was flashed: this version holds no firmware image for the mainboard; its files are in " +
                     event.folder;
  if (!event.screen_image.empty()) line += ": flash the screen image " + event.screen_image + " with " + event.local_flash;
  return {error(line + "\n")};
}

std::vector<RunLine> lines_of(const RunVerdict& event) {
  if (!event.failure) return {};
  const RunFailure& failure = *event.failure;
  std::vector<RunLine> lines;
  switch (failure.line) {
    case FailureLine::upgrading_failed:
      lines.push_back(error("Upgrading failed! Detail: " + failure.detail + "\n"));
      break;
    case FailureLine::upgrading_interrupted:
      lines.push_back(error("Upgrading interrupted! Details: " + failure.detail + "\n"));
      break;
    case FailureLine::download_error:
      lines.push_back(error("Firmware downloaded error! Details: " + failure.detail + "\n"));
      break;
    case FailureLine::firmware_missing:
      lines.push_back(error("Firmware doesn't exist\n"));
      break;
    case FailureLine::extraction_error:
      lines.push_back(error("Firmware extracted error! Details: " + failure.detail + "\n"));
      break;
    case FailureLine::none:
      break;
  }
  if (!failure.advice.empty()) lines.push_back(info(failure.advice));
  return lines;
}

}  // namespace

std::vector<RunLine> run_lines(const RunEvent& event) {
  return std::visit([](const auto& e) { return lines_of(e); }, event);
}

int progress_percent(const RunProgress& progress) {
  // A sender never reports progress on an image without blocks; should one, it is complete.
  if (progress.total == 0) return 100;
  return static_cast<int>(progress.done * 100 / progress.total);
}

}  // namespace qfu
