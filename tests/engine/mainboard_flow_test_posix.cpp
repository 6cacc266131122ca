// The mainboard flow end to end: the updator against the simulated machine (or a scripted boot
// loader where the machine cannot play the case) over a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "platform/failure.h"
#include "protocol/ymodem.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;
using ::testing::ElementsAreArray;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
const std::string detected = "Detected mainboard bin file!\n";
const std::string initializing = "Initializing Global Configuration...\n";
const std::string entering = "Entering Boot Mode...\n";
const std::string starting = "Start to Upgrade Mainboard...\n";
const std::string restarting = "Restart System...\n";
const std::string upgraded = "Mainboard upgraded successfully!\n";

std::string failed(const std::string& detail) { return "Upgrading failed! Detail: " + detail + "\n"; }
PanelCall progress(int percent, bool first) {
  auto text = "Upgrading... " + std::to_string(percent) + "% \n";
  return first ? append("progress", text) : replace("progress", text);
}

struct SuccessCase {
  std::size_t size;
  std::vector<int> percents;
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class MainboardFlow : public ::testing::TestWithParam<SuccessCase> {
 protected:
  TempFolder folder_;
  std::string profile_ = folder_.file("default.conf", typical_profile);
  RecordingPanel panel_;
};

TEST_P(MainboardFlow, SendsTheImageWithOneProgressLineAndClosesThePort) {
  const auto& c = GetParam();
  sim::MachineSim machine;
  machine.start();
  auto image = random_image(c.size);
  auto path = folder_.file("Model_M_V2.bin", image);
  FirmwareUpdator updator(panel_);
  updator.update_firmware(profile_, machine.port_path(), path);

  std::vector<PanelCall> expected{append("success", detected), append("info", initializing),
                                  append("info", entering), append("info", starting)};
  for (std::size_t i = 0; i < c.percents.size(); ++i) expected.push_back(progress(c.percents[i], i == 0));
  expected.insert(expected.end(), {append("info", restarting), append("success", upgraded)});
  EXPECT_THAT(panel_.calls(), ElementsAreArray(expected));
  EXPECT_EQ(verdict_cause(panel_), std::nullopt);
  EXPECT_TRUE(ends_with_verdict(panel_));
  // The progress counts the bytes that travel, up to all of them.
  std::vector<RunProgress> steps;
  for (const auto& event : panel_.events())
    if (const auto* p = std::get_if<RunProgress>(&event)) steps.push_back(*p);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().done, 1024u);
  EXPECT_EQ(steps.back().done, steps.back().total);
  EXPECT_EQ(steps.back().total, (c.size + 1023) / 1024 * 1024);

  ASSERT_EQ(machine.mainboard_transfers(), 1);
  // Every block travels whole: the image, then the fill of its last block.
  Bytes sent = image;
  sent.resize((image.size() + 1023) / 1024 * 1024, 0x1A);
  EXPECT_EQ(machine.mainboard_image(), sent);
  EXPECT_EQ(updator.port(), machine.port_path());
  EXPECT_EQ(updator.line().baudrate.value(), 115200);
  EXPECT_TRUE(updator.has_serial_client());
  EXPECT_FALSE(updator.serial_connected());
  EXPECT_FALSE(updator.serial_client()->serial()->is_open());
  try {
    updator.close_serial();
    ADD_FAILURE() << "a second close succeeded";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "no serial port connected");
  }
}

INSTANTIATE_TEST_SUITE_P(Images, MainboardFlow,
                         ::testing::Values(SuccessCase{3072, {33, 66, 100}}, SuccessCase{1000, {100}},
                                           SuccessCase{1024, {100}}));

// One way the mainboard flow fails: how it is set up, the panel's last line, what the port is left as.
struct FailureCase {
  std::string name;
  std::string com;                  // "sim": the machine's port
  std::string profile = typical_profile;
  std::string firmware = "Model_M_V2.bin";  // written with 2000 bytes unless `missing_firmware`
  bool missing_firmware = false;
  std::optional<int> cancel_at = {};  // the machine cancels at this block
  std::map<int, int> refuse = {};     // the machine refuses block k this many times
  std::optional<int> silent_after = {};  // the machine answers block k, then nothing more
  std::string detail;
  std::string before_failure;       // the message just before the failure line
  enum class Port { none, closed } port;  // no port was opened, or the one opened was closed
  std::string advice = {};          // the "info" line after the failure, if any
  FailureCause cause = FailureCause::port;  // the verdict's
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MainboardFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MainboardFailure, EndsTheFlowWithItsTextAndThePortClosed) {
  const auto& c = GetParam();
  TempFolder folder;
  sim::MachineSimOptions sim_options;
  sim_options.faults.cancel_at = c.cancel_at;
  sim_options.faults.refuse = c.refuse;
  sim_options.faults.silent_after = c.silent_after;
  sim::MachineSim machine(sim_options);
  machine.start();
  auto profile = folder.file("default.conf", c.profile);
  auto firmware = c.missing_firmware ? (folder.path() / c.firmware).string()
                                     : folder.file(c.firmware, random_image(2000));
  RecordingPanel panel;
  UpdatorOptions options;
  options.reply_tick = 50ms;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(profile, c.com == "sim" ? machine.port_path() : c.com, firmware);

  auto messages = panel.messages();
  auto calls = panel.calls();
  if (!c.advice.empty()) {
    EXPECT_EQ(calls.back(), append("info", c.advice));
    calls.pop_back();
    messages.pop_back();
  }
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(calls.back(), append("error", failed(c.detail)));
  EXPECT_EQ(messages[messages.size() - 2], c.before_failure);
  EXPECT_EQ(verdict_cause(panel), c.cause);
  switch (c.port) {
    case FailureCase::Port::none:
      EXPECT_FALSE(updator.has_serial_client());
      break;
    case FailureCase::Port::closed:
      EXPECT_TRUE(updator.has_serial_client());
      EXPECT_FALSE(updator.serial_connected());
      EXPECT_FALSE(updator.serial_client()->serial()->is_open());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainboardFailure,
    ::testing::Values(
        FailureCase{.name = "no_port", .com = "Empty", .detail = "no port detected!", .before_failure = initializing,
                    .port = FailureCase::Port::none},
        FailureCase{.name = "broken_profile", .com = "sim", .profile = "baudrate : 115200\nparity:N\ndatabit:8\nstopbit:1\n",
                    .detail = "broken profile", .before_failure = initializing, .port = FailureCase::Port::none},
        FailureCase{.name = "port_cannot_open", .com = "/dev/qfu-no-such-port", .detail = "cannot open serial port",
                    .before_failure = entering, .port = FailureCase::Port::closed,
                    .advice = "The serial port /dev/qfu-no-such-port could not be opened: No such file or directory. "
                              "Check the cable and choose the port again.\n"},
        FailureCase{.name = "setting_refused", .com = "sim", .profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1.5\n",
                    .detail = "invalid literal for integer conversion: '1.5'", .before_failure = entering,
                    .port = FailureCase::Port::closed},
        FailureCase{.name = "sender_gives_up", .com = "sim", .cancel_at = 1,
                    .detail = "Remote end stop the process", .before_failure = starting,
                    .port = FailureCase::Port::closed, .cause = FailureCause::transfer_refused},
        FailureCase{.name = "block_refused_too_often", .com = "sim", .refuse = {{2, 20}},
                    .detail = "Reached to max tried!", .before_failure = "Upgrading... 50% \n",
                    .port = FailureCase::Port::closed, .cause = FailureCause::transfer_refused},
        FailureCase{.name = "boot_loader_falls_silent", .com = "sim", .silent_after = 1,
                    .detail = "Received timeout!", .before_failure = "Upgrading... 50% \n",
                    .port = FailureCase::Port::closed, .cause = FailureCause::boot_loader_silent}),
    [](const auto& info) { return info.param.name; });

// The run is held at a message while another thread closes the port, as the port watcher does.
class MainboardInterrupted : public ::testing::Test {
 protected:
  void close_from_another_thread(FirmwareUpdator& updator) {
    std::thread([&] {
      try {
        updator.close_serial();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }).join();
  }
  TempFolder folder_;
  std::string profile_ = folder_.file("default.conf", typical_profile);
  HookPanel panel_;
};

TEST_F(MainboardInterrupted, PortClosedDuringTheTransferFailsItsNextRead) {
  sim::MachineSim machine;
  machine.start();
  auto firmware = folder_.file("Model_M_V2.bin", random_image(10 * 1024));
  FirmwareUpdator updator(panel_);
  panel_.on("Upgrading... 10% \n", [&] { close_from_another_thread(updator); });
  updator.update_firmware(profile_, machine.port_path(), firmware);
  auto messages = panel_.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Upgrading... 10% \n");
  EXPECT_EQ(panel_.calls().back().level, "error");
  EXPECT_THAT(messages.back(), ::testing::StartsWith("Upgrading failed! Detail: "));
  EXPECT_EQ(verdict_cause(panel_), FailureCause::port);
  EXPECT_FALSE(updator.serial_connected());
  EXPECT_EQ(machine.mainboard_transfers(), 0);
}

TEST_F(MainboardInterrupted, PortClosedBeforeTheFinalCloseFailsAfterTheSuccessLine) {
  sim::MachineSim machine;
  machine.start();
  auto firmware = folder_.file("Model_M_V2.bin", random_image(1500));
  FirmwareUpdator updator(panel_);
  panel_.on(upgraded, [&] { close_from_another_thread(updator); });
  updator.update_firmware(profile_, machine.port_path(), firmware);
  auto messages = panel_.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], upgraded);
  EXPECT_EQ(panel_.calls().back(), append("error", failed("no serial port connected")));
  // Upgraded, but the port was not closed by the run: the run failed.
  EXPECT_EQ(verdict_cause(panel_), FailureCause::port);
  EXPECT_EQ(machine.mainboard_transfers(), 1);
}

// A boot loader that takes the whole image and then disappears with its line, so that the restart
// cannot open the port again.
TEST_F(MainboardInterrupted, ReopenFailingAfterACompleteTransfer) {
  auto pty = std::make_unique<PtyPair>();
  const std::string port = pty->path();
  std::promise<void> ack_read;  // the tool has read the last ACK: the line may go now
  auto loader = std::async(std::launch::async, [&pty, ack_taken = ack_read.get_future()] {
    auto expect = [&](std::size_t n) {
      auto got = pty->read(n, 10s);
      if (got.size() != n) throw std::runtime_error("the tool stopped sending");
      return got;
    };
    for (std::uint8_t last = 0; last != '1';) last = expect(1)[0];  // the keys "c", "1"
    // C until block 0 comes: the tool's listener may still drain the first ones.
    for (int i = 0;; ++i) {
      if (i == 20) throw std::runtime_error("no block 0");
      pty->write(Bytes{YModem::CRC});
      auto start = pty->read(1, 500ms);
      if (start.size() == 1 && start[0] == YModem::SOH) break;
    }
    expect(132);
    pty->write(Bytes{YModem::ACK, YModem::CRC});
    int blocks = 0;
    for (;;) {
      auto start = expect(1)[0];
      if (start == YModem::EOT) break;
      expect(1028);
      ++blocks;
      pty->write(Bytes{YModem::ACK});
    }
    pty->write(Bytes{YModem::ACK});
    if (ack_taken.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the EOT's ACK was not read");
    pty.reset();  // the line is gone, its device with it
    return blocks;
  });
  auto firmware = folder_.file("Model_M_V2.bin", random_image(2048));
  FirmwareUpdator updator(panel_);
  panel_.on(restarting, [&] {  // the restart waits for the line to go
    ack_read.set_value();
    EXPECT_EQ(loader.get(), 2);
  });
  updator.update_firmware(profile_, port, firmware);
  auto messages = panel_.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 3], restarting);
  EXPECT_EQ(messages[messages.size() - 2], failed("cannot open serial port"));
  EXPECT_EQ(panel_.calls().back(), append("info", "The serial port " + port + " could not be opened: No such file or "
                                                  "directory. Check the cable and choose the port again.\n"));
  EXPECT_TRUE(std::find(messages.begin(), messages.end(), upgraded) == messages.end());
  EXPECT_EQ(verdict_cause(panel_), FailureCause::port);
  EXPECT_FALSE(updator.serial_connected());
}

}  // namespace
}  // namespace qfu

namespace qfu {
namespace {

using namespace test;

// A port whose writes fail; it counts the listener's polls.
class FailingWritePort : public SerialPort {
 public:
  void set_port(const std::string&) override {}
  void set_line(const SerialLine&) override {}
  void set_timeout(double) override {}
  void open() override { open_ = true; }
  bool is_open() const override { return open_; }
  void close() override { open_ = false; }
  std::size_t in_waiting() override {
    ++polls;
    return 0;
  }
  Bytes read(std::size_t) override { return {}; }
  Bytes readline() override { return {}; }
  void write(const Bytes&) override { throw Failure("write failed"); }
  std::atomic<long> polls{0};

 private:
  std::atomic<bool> open_{false};
};

TEST(MainboardBootKeys, AFailedKeyWriteStopsTheListenerBeforeItPassesOn) {
  TempFolder folder;
  auto port = std::make_shared<FailingWritePort>();
  UpdatorOptions options;
  options.port_factory = [port] { return port; };
  RecordingPanel panel;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), "COM3",
                          folder.file("Model_M_V2.bin", random_image(10)));
  EXPECT_EQ(panel.messages(), (std::vector<std::string>{detected, initializing, entering,
                                                          "Upgrading failed! Detail: write failed\n"}));
  EXPECT_EQ(verdict_cause(panel), FailureCause::port);
  EXPECT_GT(port->polls.load(), 0);  // the listener did run
  // A listener still running would poll without pause; a stopped one polls no more.
  long polls = port->polls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(port->polls.load(), polls);
  EXPECT_FALSE(updator.serial_connected());  // the failed run closed its port
  EXPECT_FALSE(port->is_open());
}

// Fails every line from the given one on, as a panel whose window has gone would.
class FailingPanel : public RecordingPanel {
 public:
  explicit FailingPanel(std::string from) : from_(std::move(from)) {}
  void on_run_event(const RunEvent& event) override {
    for (const auto& line : run_lines(event)) failing_ = failing_ || line.text == from_;
    if (failing_) throw std::runtime_error("the panel is gone");
    RecordingPanel::on_run_event(event);
  }

 private:
  std::string from_;
  bool failing_ = false;
};

// A binary flow that fails once it has opened the port closes it before it ends: the updator,
// which the window keeps until the next run, holds nothing, and another program's exclusive open
// of the same port succeeds at once.
TEST(FlowRelease, AFailedRunLeavesThePortFreeForAnotherProgram) {
  struct Case {
    std::string name;
    std::string firmware;
    std::string fail_panel_from;  // empty: the panel works; the peer's silence ends the run
    std::string last_line;        // the panel's last line, when it works
  };
  const Case cases[] = {
      {"silent boot loader", "Model_M_V2.bin", "", "Upgrading failed! Detail: First character received timeout!"},
      {"silent screen firmware", "Model_S.bin", "", "Upgrading failed! Detail: Received timeout!"},
      {"panel fails in the transfer", "Model_M_V2.bin", starting, ""},
      {"panel fails in the screen transfer", "Model_S.bin", "Start to Upgrade LCD...\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    PtyPair line;  // nothing answers on it
    FailingPanel panel(c.fail_panel_from);
    UpdatorOptions options;
    options.reply_tick = std::chrono::milliseconds(10);
    options.normal_drain = options.normal_quiet = std::chrono::milliseconds(50);
    FirmwareUpdator updator(panel, options);
    updator.update_firmware(folder.file("default.conf", typical_profile), line.path(),
                            folder.file(c.firmware, random_image(2000)));
    if (!c.last_line.empty()) {
      EXPECT_THAT(panel.last_message(), ::testing::StartsWith(c.last_line));
      EXPECT_EQ(panel.calls().back().level, "error");
      EXPECT_EQ(verdict_cause(panel), FailureCause::boot_loader_silent);
    }
    ASSERT_TRUE(updator.has_serial_client()) << "the run never opened the port";
    EXPECT_FALSE(updator.serial_connected());
    EXPECT_FALSE(updator.serial_client()->serial()->is_open());
    SerialPortClient outside(line.path());
    EXPECT_EQ(failure_text([&] { outside.connect(); }), "(no failure)");
    // The port watcher's close of the closed port fails as it expects, and changes nothing.
    EXPECT_EQ(failure_text([&] { updator.close_serial(); }), "no serial port connected");
    EXPECT_TRUE(outside.is_connected());
  }
}

}  // namespace
}  // namespace qfu

namespace qfu {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

// A port that notes when it was opened and when each write came; nothing ever answers.
class TimedPort : public SerialPort {
 public:
  void set_port(const std::string&) override {}
  void set_line(const SerialLine&) override {}
  void set_timeout(double) override {}
  void open() override {
    std::lock_guard lock(mutex_);
    opened = Clock::now();
    open_ = true;
  }
  bool is_open() const override { return open_; }
  void close() override { open_ = false; }
  std::size_t in_waiting() override { return 0; }
  Bytes read(std::size_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  }
  Bytes readline() override { return read(1); }
  void write(const Bytes& data) override {
    std::lock_guard lock(mutex_);
    writes.emplace_back(Clock::now(), to_string(data));
  }
  std::mutex mutex_;
  Clock::time_point opened;
  std::vector<std::pair<Clock::time_point, std::string>> writes;

 private:
  std::atomic<bool> open_{false};
};

// The boot loader needs its keys apart in time: "c" no sooner than 0.3 s after the port opened,
// "1" no sooner than 0.1 s after "c". Lower bounds only, on the product's own waits.
TEST(MainboardBootKeys, ArriveNoSoonerThanTheMachineNeeds) {
  TempFolder folder;
  auto port = std::make_shared<TimedPort>();
  UpdatorOptions options;  // the product's key waits
  options.port_factory = [port] { return port; };
  options.reply_tick = std::chrono::milliseconds(1);  // the silent boot loader is given up at once
  RecordingPanel panel;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), "COM3",
                          folder.file("Model_M_V2.bin", random_image(10)));
  std::lock_guard lock(port->mutex_);
  ASSERT_GE(port->writes.size(), 2u) << panel.last_message();
  EXPECT_EQ(verdict_cause(panel), FailureCause::boot_loader_silent);
  EXPECT_EQ(port->writes[0].second, "c");
  EXPECT_EQ(port->writes[1].second, "1");
  EXPECT_GE(port->writes[0].first - port->opened, std::chrono::milliseconds(300));
  EXPECT_GE(port->writes[1].first - port->writes[0].first, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace qfu
