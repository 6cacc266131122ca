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
#include <thread>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "support/pty_pair.h"
#include "support/recording_panel.h"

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
    std::ofstream(firmware_) << ":00000001FF\n";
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
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 180s)) << "no end line";
  auto calls = panel_.calls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_THAT(std::vector<PanelCall>(calls.begin(), calls.begin() + 4),
              ElementsAre(PanelCall{"styles", "", ""}, append("success", detected), append("info", starting),
                          append("info", advice)));
  auto relay = relay_calls(panel_);
  ASSERT_GE(relay.size(), 3u);
  EXPECT_EQ(relay.front(), append("info", start_line));
  EXPECT_EQ(relay.back(), append("info", end_line));
  bool names_port = false;
  for (auto it = relay.begin() + 1; it != relay.end() - 1; ++it) {
    EXPECT_EQ(it->op, "append");
    EXPECT_EQ(it->level, "progress") << it->msg;
    EXPECT_TRUE(!it->msg.empty() && it->msg.back() == '\n') << it->msg;
    names_port = names_port || it->msg.find(pty.path()) != std::string::npos;
  }
  EXPECT_TRUE(names_port) << "avrdude's own complaint about the port was not relayed";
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
    updator.update_firmware("unused.conf", "Empty", firmware_);
  }
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 30s));
  EXPECT_THAT(relay_calls(panel_), ElementsAre(append("info", start_line),
                                               append("progress", "found on the path: " + path.string() + "\n"),
                                               append("info", end_line)));
}

TEST_F(HexFlow, PortAndPathArriveEachAsOneArgumentWhateverTheyHold) {
  stand_in("for a; do printf '<%s>\\n' \"$a\" >&2; done; printf '\\n' >&2");
  const std::string com = "-U flash:r:/tmp/x:i \"COM 3\"";
  const std::string path = at("my fw \"v2\" 'q' $(id) ;x_G_.bin");
  std::ofstream(path) << "data";
  FirmwareUpdator(panel_, options()).update_firmware("unused.conf", com, path);
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 30s));
  EXPECT_THAT(relay_calls(panel_),
              ElementsAreArray({append("info", start_line), append("progress", "<-D>\n"), append("progress", "<-P>\n"),
                                append("progress", "<" + com + ">\n"), append("progress", "<-c>\n"),
                                append("progress", "<wiring>\n"), append("progress", "<-p>\n"),
                                append("progress", "<atmega2560>\n"), append("progress", "<-U>\n"),
                                append("progress", "<flash:w:" + path + ":i>\n"),
                                append("progress", "\n"),  // a blank line still shows, with its symbol
                                append("info", end_line)}));
}

TEST_F(HexFlow, ALineThatIsNotUtf8InterruptsTheRelayWhileAvrdudeGoesOn) {
  // The stand-in waits for "go" (made after the flow has returned and the updator is gone), then
  // writes more lines into the closed stream and leaves "done" and its process id behind.
  stand_in("echo $$ > \"" + at("pid") + "\"; echo 'reading hex' >&2; printf 'bad \\377 byte\\n' >&2;"
           "i=0; while [ ! -e \"" + at("go") + "\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done;"
           "echo 'nobody reads this' >&2; echo 'nor this' >&2; touch \"" + at("done") + "\"");
  {
    FirmwareUpdator updator(panel_, options());
    updator.update_firmware("unused.conf", "COM3", firmware_);
  }
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 30s));
  EXPECT_THAT(relay_calls(panel_),
              ElementsAre(append("info", start_line), append("progress", "reading hex\n"),
                          append("error",
                                 "Upgrading interrupted! Details: avrdude wrote a line that is not valid UTF-8 "
                                 "(byte 4)\n"),
                          append("info", end_line)));
  std::ofstream(at("go")) << "";
  EXPECT_TRUE(await([&] { return std::filesystem::exists(at("done")); }, 30s)) << "avrdude was ended by the close";
  long pid = 0;
  std::ifstream(at("pid")) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(await([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 30s)) << "left behind as a zombie";
}

TEST_F(HexFlow, TheFlowReturnsWhileAvrdudeStillRuns) {
  stand_in("echo working >&2; i=0; while [ ! -e \"" + at("go") + "\" ] && [ $i -lt 2000 ]; do sleep 0.01; "
           "i=$((i+1)); done; echo finished >&2");
  FirmwareUpdator(panel_, options()).update_firmware("unused.conf", "COM3", firmware_);
  EXPECT_FALSE(has_end_line(panel_));  // avrdude cannot end before "go" exists
  std::ofstream(at("go")) << "";
  ASSERT_TRUE(await([&] { return has_end_line(panel_); }, 30s));
  EXPECT_THAT(relay_calls(panel_), ElementsAre(append("info", start_line), append("progress", "working\n"),
                                               append("progress", "finished\n"), append("info", end_line)));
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
    FirmwareUpdator(panel, options()).update_firmware("unused.conf", "COM3", firmware_);
    ::setenv("PATH", old_path.c_str(), 1);
    std::vector<PanelCall> expected{PanelCall{"styles", "", ""}, append("success", detected)};
    if (c.found) expected.insert(expected.end(), {append("info", starting), append("info", advice)});
    expected.push_back(append("error", "Upgrading failed! Detail: " + c.detail + "\n"));
    EXPECT_EQ(panel.calls(), expected);
  }
}

}  // namespace
}  // namespace qfu
