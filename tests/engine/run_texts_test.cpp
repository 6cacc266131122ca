// The words of a run: every event as the lines the window and the terminal show, to the character.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/run_texts.h"

namespace qfu {

void PrintTo(const RunLine& line, std::ostream* os) {
  *os << static_cast<int>(line.level) << (line.replaces ? " replaces " : " ") << '"' << line.text << '"';
}

namespace {

struct TextCase {
  const char* name;
  RunEvent event;
  std::vector<RunLine> lines;
};

RunLine info(std::string text) { return {RunLevel::info, std::move(text)}; }
RunLine success(std::string text) { return {RunLevel::success, std::move(text)}; }
RunLine error(std::string text) { return {RunLevel::error, std::move(text)}; }
RunLine progress(std::string text, bool replaces) { return {RunLevel::progress, std::move(text), replaces}; }

TEST(RunTexts, EachEventShowsItsLinesAtTheirLevels) {
  const std::string advice = "The serial port COM3 could not be opened: busy. Close the program that uses it.\n";
  const TextCase cases[] = {
      {"hex", RunClassified{FirmwareKind::mainboard_hex}, {success("Detected mainboard hex file!\n")}},
      {"mainboard bin", RunClassified{FirmwareKind::mainboard_bin}, {success("Detected mainboard bin file!\n")}},
      {"screen bin", RunClassified{FirmwareKind::screen_bin}, {success("Detected LCD bin file!\n")}},
      {"refused name", RunClassified{FirmwareKind::unrecognized}, {error("Unrecognized file!\n")}},
      {"settings", RunStepBegun{RunStep::settings_read}, {info("Initializing Global Configuration...\n")}},
      {"boot mode", RunStepBegun{RunStep::boot_mode}, {info("Entering Boot Mode...\n")}},
      {"mainboard transfer", RunStepBegun{RunStep::mainboard_transfer}, {info("Start to Upgrade Mainboard...\n")}},
      {"restart", RunStepBegun{RunStep::restart}, {info("Restart System...\n")}},
      {"normal mode", RunStepBegun{RunStep::normal_mode}, {info("Entering Normal Mode...\n")}},
      {"screen transfer", RunStepBegun{RunStep::screen_transfer}, {info("Start to Upgrade LCD...\n")}},
      {"avrdude flash", RunStepBegun{RunStep::avrdude_flash},
       {info("Start to Upgrade Mainboard with avrdude!\n"),
        info("If AVRDUDE interrupted/threw exception, you can extract USB cable physically and restart upgrading "
             "process.\n")}},
      {"avrdude started", RunStepBegun{RunStep::avrdude_started}, {info("----------AVRDUDE PROCESSING START----------\n")}},
      {"avrdude ended", RunStepBegun{RunStep::avrdude_ended}, {info("----------AVRDUDE PROCESSING END----------\n")}},
      {"folder wait", RunStepBegun{RunStep::folder_wait},
       {info("Waiting for another upgrade that uses the Firmware folder...\n")}},
      {"download", RunStepBegun{RunStep::download}, {info("Start to get firmware from remote...\n")}},
      {"unpack", RunStepBegun{RunStep::unpack}, {info("Start to extract files from zip...\n")}},
      // The progress counts bytes, never a figure made elsewhere; only the first block adds a line.
      {"progress at 0", RunProgress{0, 3072, true}, {progress("Upgrading... 0% \n", false)}},
      {"progress, first block", RunProgress{1024, 3072, true}, {progress("Upgrading... 33% \n", false)}},
      {"progress, rounded down", RunProgress{2047, 3072, false}, {progress("Upgrading... 66% \n", true)}},
      {"progress, whole", RunProgress{3072, 3072, false}, {progress("Upgrading... 100% \n", true)}},
      {"progress of nothing", RunProgress{0, 0, false}, {progress("Upgrading... 100% \n", true)}},
      {"avrdude line", AvrdudeLine{AvrdudeLineKind::output, "avrdude: 4096 bytes of flash verified\n"},
       {progress("avrdude: 4096 bytes of flash verified\n", false)}},
      {"avrdude piece", AvrdudeLine{AvrdudeLineKind::output, "Writing | ###"}, {progress("Writing | ###", false)}},
      {"relay interrupted", AvrdudeLine{AvrdudeLineKind::interrupted, "avrdude wrote a line that is not valid UTF-8"},
       {error("Upgrading interrupted! Details: avrdude wrote a line that is not valid UTF-8\n")}},
      {"signature", SignatureChecked{"7E4D5CFC741C7E1"}, {info("Signature checked: signed by 7E4D5CFC741C7E1\n")}},
      {"mainboard upgraded", BoardUpgraded{UpgradedBoard::mainboard}, {success("Mainboard upgraded successfully!\n")}},
      {"screen upgraded", BoardUpgraded{UpgradedBoard::screen},
       {success("LCD upgraded successfully! You may restart your machine manually.\n")}},
      {"downloaded", ArchiveDownloaded{"Firmware/origin/"}, {success("Firmware downloaded to Firmware/origin/\n")}},
      {"unpacked", ArchiveUnpacked{"Firmware/extract"}, {success("Firmware extracted to Firmware/extract\n")}},
      {"nothing to flash", NothingToFlash{"/data/Firmware/extract", "", "\"Upgrade from local\""},
       {error("Nothing was flashed: this version holds no firmware image for the mainboard; its files are in "
              "/data/Firmware/extract\n")}},
      {"nothing to flash but a screen image", NothingToFlash{"/x/extract", "lcd/Model_S.bin", "\"quorlen-upgrador flash\""},
       {error("Nothing was flashed: this version holds no firmware image for the mainboard; its files are in "
              "/x/extract: flash the screen image lcd/Model_S.bin with \"quorlen-upgrador flash\"\n")}},
      {"success", RunVerdict::success(), {}},
      {"failed", RunVerdict::failed(FailureCause::port, "no port detected!"),
       {error("Upgrading failed! Detail: no port detected!\n")}},
      {"failed with advice", RunVerdict::failed(FailureCause::port, "cannot open serial port", FailureLine::upgrading_failed, advice),
       {error("Upgrading failed! Detail: cannot open serial port\n"), info(advice)}},
      {"interrupted", RunVerdict::failed(FailureCause::interrupted, "stopped by Ctrl-C", FailureLine::upgrading_interrupted),
       {error("Upgrading interrupted! Details: stopped by Ctrl-C\n")}},
      {"download error", RunVerdict::failed(FailureCause::download, "code--500", FailureLine::download_error),
       {error("Firmware downloaded error! Details: code--500\n")}},
      {"firmware missing", RunVerdict::failed(FailureCause::download, "code--404", FailureLine::firmware_missing),
       {error("Firmware doesn't exist\n")}},
      {"extraction error", RunVerdict::failed(FailureCause::unpack, "Not a zip archive", FailureLine::extraction_error),
       {error("Firmware extracted error! Details: Not a zip archive\n")}},
      {"told before", RunVerdict::failed(FailureCause::refused_image, "the file's name marks no board", FailureLine::none),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_lines(c.event), c.lines);
  }
}

TEST(RunTexts, TheProgressIsTheShareOfTheBytesDone) {
  EXPECT_EQ(progress_percent({0, 2048, true}), 0);
  EXPECT_EQ(progress_percent({1024, 2048, true}), 50);
  EXPECT_EQ(progress_percent({2048, 2048, false}), 100);
  EXPECT_EQ(progress_percent({255 * 1024, 256 * 1024, false}), 99);  // never up before the last block
  EXPECT_EQ(progress_percent({0, 0, false}), 100);
}

}  // namespace
}  // namespace qfu
