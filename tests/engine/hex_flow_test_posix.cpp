// The hex flow: avrdude started from an argument vector, its error stream relayed into the panel by
// a background worker that outlives the flow (and the updator).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "engine/avrdude_runner.h"

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "serial/serial_port_client.h"
#include "support/firmware_images.h"
#include "support/pty_pair.h"
#include "support/recording_panel.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::PanelCall;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string detected = "Detected mainboard hex file!\n";
const std::string starting = "Start to Upgrade Mainboard with avrdude!\n";
const std::string advice =
    "If AVRDUDE interrupted/threw exception, you can extract USB cable physically and restart upgrading process.\n";
const std::string start_line = "----------AVRDUDE PROCESSING START----------\n";
const std::string end_line = "----------AVRDUDE PROCESSING END----------\n";

using test::append;
using test::await;

bool has_end_line(const test::RecordingPanel& panel) {
  auto m = panel.messages();
  return std::find(m.begin(), m.end(), end_line) != m.end();
}

const std::string upgraded = "Mainboard upgraded successfully!\n";
std::string failed(const std::string& detail) { return "Upgrading failed! Detail: " + detail + "\n"; }

// The verdict, the run's last event, has been reported.
bool has_verdict(const test::RecordingPanel& panel) { return test::ends_with_verdict(panel); }

// The calls from the relay's start line on.
std::vector<PanelCall> relay_calls(const test::RecordingPanel& panel) {
  auto calls = panel.calls();
  auto start = std::find(calls.begin(), calls.end(), append("info", start_line));
  return {start, calls.end()};
}

class HexFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qfu_hex_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "app");
    firmware_ = (folder_ / "Model_G_V2.hex").string();
    std::ofstream(firmware_) << test::intel_hex_text(test::avr_image(64));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A stand-in for avrdude in the program folder: a shell script, run without any shell of ours.
  void stand_in(const std::string& body, bool executable = true) {
    auto path = folder_ / "app" / "avrdude";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
  UpdatorOptions options() const {
    UpdatorOptions o;
    o.avrdude_folder = folder_ / "app";
    return o;
  }
  std::string at(const char* name) const { return (folder_ / name).string(); }
  // The relay's calls from its start line on, once the verdict is there.
  std::vector<PanelCall> finished_relay() {
    EXPECT_TRUE(await([&] { return has_verdict(panel_); }, 30s)) << "no verdict";
    return relay_calls(panel_);
  }

  test::PtyPair pty_;  // a port that exists; nothing answers on it
  std::filesystem::path folder_;
  std::string firmware_;
  test::RecordingPanel panel_;
};

TEST_F(HexFlow, RealAvrdudeOnASilentPortIsRelayedUntilItGivesUp) {
  std::filesystem::create_symlink("/usr/bin/avrdude", folder_ / "app" / "avrdude");
  test::PtyPair pty;  // a line that never answers
  {
    FirmwareUpdator updator(panel_, options());
    updator.update_firmware("unused.conf", pty.path(), firmware_);
    EXPECT_FALSE(updator.has_serial_client());
  }
  ASSERT_TRUE(await([&] { return has_verdict(panel_); }, 90s)) << "no verdict";
  EXPECT_EQ(test::verdict_cause(panel_), FailureCause::avrdude_exit);
  auto calls = panel_.calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_THAT(std::vector<PanelCall>(calls.begin(), calls.begin() + 3),
              ElementsAre(append("success", detected), append("info", starting),
                          append("info", advice)));
  auto relay = relay_calls(panel_);
  ASSERT_GE(relay.size(), 4u);
  EXPECT_EQ(relay.front(), append("info", start_line));
  EXPECT_EQ(relay[relay.size() - 2], append("info", end_line));
  EXPECT_EQ(relay.back(), append("error", failed("avrdude exited with code 1")));
  bool names_port = false;
  for (auto it = relay.begin() + 1; it != relay.end() - 2; ++it) {
    EXPECT_EQ(it->op, "append");
    EXPECT_EQ(it->level, "progress") << it->msg;
    EXPECT_TRUE(!it->msg.empty() && it->msg.back() == '\n') << it->msg;
    names_port = names_port || it->msg.find(pty.path()) != std::string::npos;
  }
  EXPECT_TRUE(names_port) << "avrdude's own complaint about the port was not relayed";
  // avrdude has ended and the updator never opened the port: another program's exclusive open of
  // it succeeds.
  SerialPortClient outside(pty.path());
  EXPECT_EQ(test::failure_text([&] { outside.connect(); }), "(no failure)");
}

TEST_F(HexFlow, WithoutAProgramFolderCopyTheSearchPathIsUsed) {
  // The stand-in is on the search path only; the program folder holds none.
  std::filesystem::create_directories(folder_ / "bin");
  auto path = folder_ / "bin" / "avrdude";
  std::ofstream(path) << "#!/bin/sh\necho \"found on the path: $0\" >&2\n";
  ::chmod(path.c_str(), 0755);
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((folder_ / "none").string() + ":" + (folder_ / "bin").string() + ":" + old_path).c_str(), 1);
  {
    FirmwareUpdator updator(panel_, options());
    updator.update_firmware("unused.conf", pty_.path(), firmware_);
  }
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_THAT(finished_relay(), ElementsAre(append("info", start_line),
                                            append("progress", "found on the path: " + path.string() + "\n"),
                                            append("info", end_line), append("success", upgraded)));
  EXPECT_EQ(test::verdict_cause(panel_), std::nullopt);
}

TEST_F(HexFlow, PortAndPathArriveEachAsOneArgumentWhateverTheyHold) {
  stand_in("for a; do printf '<%s>\\n' \"$a\" >&2; done; printf '\\n' >&2");
  const std::string com = "-U flash:r:x:i \"COM 3\"";
  const std::string path = at("my fw \"v2\" 'q' $(id) ;x_G_.bin");
  std::ofstream(path) << test::intel_hex_text(test::avr_image(64));
  // The port must exist: a link of that name, in the working folder, leads to the pseudo-terminal.
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  std::filesystem::create_symlink(pty_.path(), com);
  const std::string port = com;
  FirmwareUpdator(panel_, options()).update_firmware("unused.conf", port, path);
  std::filesystem::current_path(old_cwd);
  EXPECT_THAT(finished_relay(),
              ElementsAreArray({append("info", start_line), append("progress", "<-D>\n"), append("progress", "<-P>\n"),
                                append("progress", "<" + port + ">\n"), append("progress", "<-c>\n"),
                                append("progress", "<wiring>\n"), append("progress", "<-p>\n"),
                                append("progress", "<atmega2560>\n"), append("progress", "<-U>\n"),
                                append("progress", "<flash:w:" + path + ":i>\n"),
                                append("progress", "\n"),  // a blank line still shows, with its symbol
                                append("info", end_line), append("success", upgraded)}));
}

// The avrdude.conf beside the avrdude that runs is the one named to it, before everything else;
// anything else of that name (none, a folder) leaves avrdude to find its own.
TEST_F(HexFlow, TheConfigurationBesideAvrdudeIsNamedToIt) {
  stand_in("printf '%s\\n' \"$*\" >&2");
  const auto config = folder_ / "app" / "avrdude.conf";
  const std::string rest = "-D -P " + pty_.path() + " -c wiring -p atmega2560 -U flash:w:" + firmware_ + ":i\n";
  struct Case {
    std::string name;
    std::function<void()> lay_out;
    std::string arguments;
  };
  const Case cases[] = {
      {"none", [] {}, rest},
      {"a folder", [&] { std::filesystem::create_directory(config); }, rest},
      {"a file", [&] { std::filesystem::remove(config); std::ofstream(config) << "# definitions\n"; },
       "-C " + config.string() + " " + rest},
  };
  test::RecordingPanel panels[std::size(cases)];  // one a run, each kept until the test ends
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    cases[i].lay_out();
    FirmwareUpdator(panels[i], options()).update_firmware("unused.conf", pty_.path(), firmware_);
    ASSERT_TRUE(await([&] { return has_verdict(panels[i]); }, 30s)) << "no verdict";
    EXPECT_THAT(relay_calls(panels[i]), ElementsAre(append("info", start_line), append("progress", cases[i].arguments),
                                                    append("info", end_line), append("success", upgraded)));
  }
}

TEST_F(HexFlow, ALineThatIsNotUtf8InterruptsTheRelayWhileAvrdudeGoesOn) {
  // The stand-in waits for "go" (made after the flow has returned and the updator is gone), then
  // writes more lines that nobody shows and leaves "done" and its process id behind.
  stand_in("echo $$ > \"" + at("pid") + "\"; echo 'reading hex' >&2; printf 'bad \\377 byte\\n' >&2;"
           "i=0; while [ ! -e \"" + at("go") + "\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done;"
           "echo 'nobody reads this' >&2; echo 'nor this' >&2; touch \"" + at("done") + "\"");
  {
    FirmwareUpdator updator(panel_, options());
    updator.update_firmware("unused.conf", pty_.path(), firmware_);
  }
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 30s));
  EXPECT_THAT(relay_calls(panel_),
              ElementsAre(append("info", start_line), append("progress", "reading hex\n"),
                          append("error",
                                 "Upgrading interrupted! Details: avrdude wrote a line that is not valid UTF-8 "
                                 "(byte 4)\n"),
                          append("info", end_line)));
  EXPECT_FALSE(has_verdict(panel_)) << "the verdict came before avrdude ended";
  std::ofstream(at("go")) << "";
  EXPECT_TRUE(await([&] { return std::filesystem::exists(at("done")); }, 30s)) << "avrdude was ended after the interruption";
  EXPECT_EQ(finished_relay().back(), append("success", upgraded));
  // Flashed, but not every line was shown: the run does not count as a success.
  EXPECT_EQ(test::verdict_cause(panel_), FailureCause::interrupted);
  long pid = 0;
  std::ifstream(at("pid")) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(await([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 30s)) << "left behind as a zombie";
}

TEST_F(HexFlow, TheFlowReturnsWhileAvrdudeStillRuns) {
  stand_in("echo working >&2; i=0; while [ ! -e \"" + at("go") + "\" ] && [ $i -lt 2000 ]; do sleep 0.01; "
           "i=$((i+1)); done; echo finished >&2");
  FirmwareUpdator updator(panel_, options());
  updator.update_firmware("unused.conf", pty_.path(), firmware_);
  EXPECT_FALSE(has_end_line(panel_));  // avrdude cannot end before "go" exists
  auto run_end = std::async(std::launch::async, [&] { updator.wait_for_run_end(); });
  EXPECT_EQ(run_end.wait_for(100ms), std::future_status::timeout) << "the run ended while avrdude ran";
  std::ofstream(at("go")) << "";
  ASSERT_EQ(run_end.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(has_verdict(panel_));  // reported before the run counts as ended
  EXPECT_EQ(test::verdict_cause(panel_), std::nullopt);
  EXPECT_THAT(relay_calls(panel_), ElementsAre(append("info", start_line), append("progress", "working\n"),
                                               append("progress", "finished\n"), append("info", end_line),
                                               append("success", upgraded)));
}

TEST_F(HexFlow, AStartFailureIsAFailedUpgradeAndTheFlowReturns) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string detail;
    bool found;  // the program was found, so the two info lines came before the start
  };
  std::string old_path = std::getenv("PATH");
  auto app = (folder_ / "app").string();
  Case cases[] = {
      {"no avrdude anywhere", [&] { ::setenv("PATH", (folder_ / "none").c_str(), 1); },
       "avrdude not found in " + app + " nor on the search path", false},
      {"not executable", [&] { stand_in("echo never >&2", false); },
       "cannot start " + app + "/avrdude: Permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingPanel panel;
    c.prepare();
    FirmwareUpdator(panel, options()).update_firmware("unused.conf", pty_.path(), firmware_);
    ::setenv("PATH", old_path.c_str(), 1);
    std::vector<PanelCall> expected{append("success", detected)};
    if (c.found) expected.insert(expected.end(), {append("info", starting), append("info", advice)});
    expected.push_back(append("error", "Upgrading failed! Detail: " + c.detail + "\n"));
    EXPECT_EQ(panel.calls(), expected);
    EXPECT_EQ(test::verdict_cause(panel), FailureCause::avrdude_exit);
  }
}

// How avrdude ended decides the run's last line; one that writes nothing is ended, one whose
// line grows slowly (a progress bar) is not.
TEST_F(HexFlow, TheVerdictFollowsTheEndLine) {
  struct Case {
    const char* name;
    std::string body;
    std::string line;  // the one line relayed
    PanelCall verdict;
    std::optional<FailureCause> cause;
  };
  const Case cases[] = {
      {"exit 0", "echo flashed >&2; exit 0", "flashed\n", append("success", upgraded), std::nullopt},
      {"exit 3", "echo flashed >&2; exit 3", "flashed\n", append("error", failed("avrdude exited with code 3")),
       FailureCause::avrdude_exit},
      {"a signal", "echo flashed >&2; kill -TERM $$", "flashed\n",
       append("error", failed("avrdude was ended by signal 15")), FailureCause::avrdude_exit},
      // exec: the shell itself is the silent avrdude, no child of it keeps the stream open.
      {"silence", "echo flashed >&2; exec sleep 60", "flashed\n",
       append("error", failed("avrdude wrote nothing for 300 ms and was ended")), FailureCause::avrdude_exit},
      {"a slowly growing line", "printf 'Writing | ' >&2; for i in 1 2 3 4 5 6; do sleep 0.15; printf '#' >&2; done; "
                                "echo >&2", "Writing | ######\n", append("success", upgraded), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingPanel panel;
    stand_in(c.body);
    auto o = options();
    o.avrdude_silence = 300ms;
    FirmwareUpdator updator(panel, o);
    updator.update_firmware("unused.conf", pty_.path(), firmware_);
    updator.wait_for_run_end();
    EXPECT_THAT(relay_calls(panel), ElementsAre(append("info", start_line), append("progress", c.line),
                                                append("info", end_line), c.verdict));
    EXPECT_EQ(test::verdict_cause(panel), c.cause);
  }
}

// A line longer than the relay keeps comes in pieces; a character the cut would split stays whole.
TEST_F(HexFlow, ALongLineIsRelayedInPieces) {
  const std::size_t max = ChildProcess::max_error_line;
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::size_t> pieces;  // sizes, the last with its line feed
  };
  const Case cases[] = {
      {"plain", std::string(2 * max + 1000, 'x') + "\n", {max, max, 1001}},
      {"split character", std::string(max - 1, 'x') + "\xC3\xA9\n", {max - 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingPanel panel;
    std::ofstream(at("line")) << c.line;
    stand_in("cat \"" + at("line") + "\" >&2");
    FirmwareUpdator updator(panel, options());
    updator.update_firmware("unused.conf", pty_.path(), firmware_);
    updator.wait_for_run_end();
    auto relay = relay_calls(panel);
    ASSERT_EQ(relay.size(), c.pieces.size() + 3);
    std::string joined;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(relay[i + 1].level, "progress");
      EXPECT_EQ(relay[i + 1].msg.size(), c.pieces[i]);
      joined += relay[i + 1].msg;
    }
    EXPECT_EQ(joined, c.line);
    EXPECT_EQ(relay.back(), append("success", upgraded));
  }
}

// A port that is gone is refused before avrdude starts: with this programmer avrdude would never end.
TEST_F(HexFlow, AMissingPortStartsNoAvrdude) {
  stand_in("touch \"" + at("started") + "\"");
  FirmwareUpdator updator(panel_, options());
  updator.update_firmware("unused.conf", at("no-such-port"), firmware_);
  updator.wait_for_run_end();
  EXPECT_EQ(panel_.calls(), (std::vector<PanelCall>{append("success", detected),
                                                    append("error", failed("serial port no longer available"))}));
  EXPECT_EQ(test::verdict_cause(panel_), FailureCause::port);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(at("started")));
}

// Should the port go between the check and avrdude's start, the real avrdude spins without a word:
// the silence limit ends it.
TEST_F(HexFlow, RealAvrdudeOnAMissingPortIsEndedBySilence) {
  auto child = start_avrdude("/usr/bin/avrdude", at("no-such-port"), firmware_);
  const long pid = child->pid();
  relay_avrdude_output(panel_, *child, 2s);
  auto relay = relay_calls(panel_);
  ASSERT_GE(relay.size(), 3u);
  EXPECT_EQ(relay.back(), append("error", failed("avrdude wrote nothing for 2 s and was ended")));
  EXPECT_EQ(test::verdict_cause(panel_), FailureCause::avrdude_exit);
  EXPECT_NE(::kill(pid, 0), 0) << "avrdude still runs";
}

// Refused files never reach avrdude.
TEST_F(HexFlow, AFileThatCannotBeFlashedStartsNoAvrdude) {
  stand_in("touch \"" + at("started") + "\"");
  std::ofstream(at("Empty_G_.hex")) << "";
  FirmwareUpdator updator(panel_, options());
  updator.update_firmware("unused.conf", pty_.path(), at("Empty_G_.hex"));
  EXPECT_EQ(panel_.last_message(), failed("the firmware file " + at("Empty_G_.hex") + " is empty"));
  EXPECT_EQ(test::verdict_cause(panel_), FailureCause::refused_image);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(at("started")));
}

}  // namespace
}  // namespace qfu
