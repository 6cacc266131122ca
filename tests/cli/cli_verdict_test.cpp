// The command line's exit status is the run's verdict: no line that a run shows, nor its wording,
// can change it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_flash.h"
#include "cli/terminal_output.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

class TextRecord final : public TextStream {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

int status_of(const std::vector<RunEvent>& events, TextRecord& out) {
  TerminalOutput output(out, {});
  return run_upgrade(
      [&](const auto&) {
        for (const auto& event : events) output.on_run_event(event);
      },
      output);
}

TEST(CliVerdict, TheExitStatusIsTheVerdictsWhateverTheLinesSay) {
  const RunClassified mainboard{FirmwareKind::mainboard_bin};
  struct Case {
    const char* name;
    std::vector<RunEvent> events;
    int status;
  };
  const Case cases[] = {
      {"success", {mainboard, BoardUpgraded{UpgradedBoard::mainboard}, RunVerdict::success()}, 0},
      {"success after an error line",
       {mainboard, AvrdudeLine{AvrdudeLineKind::interrupted, "x"}, NothingToFlash{"/x", "", ""}, RunVerdict::success()},
       0},
      {"a failure without a word after a success line",
       {mainboard, BoardUpgraded{UpgradedBoard::mainboard}, RunVerdict::failed(FailureCause::port, "", FailureLine::none)},
       1},
      {"a success line and no verdict", {mainboard, BoardUpgraded{UpgradedBoard::mainboard}}, 1},
      {"a refused name", {RunClassified{FirmwareKind::unrecognized}, RunVerdict::failed(FailureCause::refused_image, "", FailureLine::none)}, 5},
      {"a remote run's own success lines, then its updator's failure",
       {ArchiveDownloaded{"Firmware/origin/"}, ArchiveUnpacked{"Firmware/extract"}, mainboard,
        RunVerdict::failed(FailureCause::boot_loader_silent, "First character received timeout!")},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextRecord out;
    EXPECT_EQ(status_of(c.events, out), c.status) << out.text();
  }
}

// A HEX run's body may return while avrdude runs: the status waits for the relay's verdict.
TEST(CliVerdict, AHexRunIsJudgedByTheVerdictThatComesOnceAvrdudeHasEnded) {
  TextRecord out;
  TerminalOutput output(out, {});
  std::thread relay;
  const int status = run_upgrade(
      [&](const auto&) {
        output.on_run_event(RunClassified{FirmwareKind::mainboard_hex});
        output.on_run_event(RunStepBegun{RunStep::avrdude_started});
        relay = std::thread([&] {
          std::this_thread::sleep_for(100ms);  // so that the body has long returned
          output.on_run_event(RunStepBegun{RunStep::avrdude_ended});
          output.on_run_event(BoardUpgraded{UpgradedBoard::mainboard});
          output.on_run_event(RunVerdict::success());
        });
      },
      output);
  relay.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.text(),
            "\u2714 Detected mainboard hex file!\n\u263C ----------AVRDUDE PROCESSING START----------\n"
            "\u263C ----------AVRDUDE PROCESSING END----------\n\u2714 Mainboard upgraded successfully!\n");
}

// Off a terminal the progress line is written once a tenth, judged by the bytes done.
TEST(TerminalOutputProgress, OffATerminalOneLineATenthFromTheBytesDone) {
  TextRecord out;
  TerminalOutput output(out, {});
  const std::uint64_t total = 40 * 1024;
  for (std::uint64_t done = 1024; done <= total; done += 1024)
    output.on_run_event(RunProgress{done, total, done == 1024});
  output.on_run_event(BoardUpgraded{UpgradedBoard::screen});
  std::string expected = "\u27A2 Upgrading... 2% \n";
  for (int percent = 10; percent <= 100; percent += 10) expected += "\u27A2 Upgrading... " + std::to_string(percent) + "% \n";
  expected += "\u2714 LCD upgraded successfully! You may restart your machine manually.\n";
  EXPECT_EQ(out.text(), expected);
}

// On a terminal the progress line is rewritten in place, its symbols coloured.
TEST(TerminalOutputProgress, OnATerminalTheLineIsRewrittenInPlace) {
  TextRecord out;
  TerminalOutput output(out, {.terminal = true, .colour = true});
  output.on_run_event(RunProgress{1024, 2048, true});
  output.on_run_event(RunProgress{2048, 2048, false});
  output.on_run_event(RunVerdict::failed(FailureCause::port, "no serial port connected"));
  const std::string arrow = "\033[33m\u27A2\033[0m";
  EXPECT_EQ(out.text(), arrow + " Upgrading... 50% " + "\r\033[K" + arrow + " Upgrading... 100% \n" +
                            "\033[31m\u2718\033[0m Upgrading failed! Detail: no serial port connected\n");
}

}  // namespace
}  // namespace qfu
