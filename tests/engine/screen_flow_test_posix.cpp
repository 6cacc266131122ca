// The screen flow end to end: the updator against the simulated machine's running firmware, or a
// scripted one that chatters while the tool waits, over a pseudo-terminal. The normal-mode waits
// are shortened through UpdatorOptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <sstream>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "protocol/gmodem.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
const std::string detected = "Detected LCD bin file!\n";
const std::string initializing = "Initializing Global Configuration...\n";
const std::string entering = "Entering Normal Mode...\n";
const std::string starting = "Start to Upgrade LCD...\n";
const std::string upgraded = "LCD upgraded successfully! You may restart your machine manually.\n";
constexpr auto drain = 100ms;
constexpr auto quiet = 300ms;

std::string failed(const std::string& detail) { return "Upgrading failed! Detail: " + detail + "\n"; }

UpdatorOptions short_waits() {
  UpdatorOptions o;
  o.normal_drain = drain;
  o.normal_quiet = quiet;
  return o;
}

struct ScreenCase {
  std::size_t size;
  std::vector<int> percents;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class ScreenFlow : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenFlow, SendsTheImageAndOnlyClosesThePort) {
  const auto& c = GetParam();
  TempFolder folder;
  sim::MachineSim machine;
  machine.start();
  auto image = random_image(c.size);
  auto path = folder.file("Model_SD1.bin", image);
  RecordingPanel panel;
  FirmwareUpdator updator(panel, short_waits());
  updator.update_firmware(folder.file("default.conf", typical_profile), machine.port_path(), path);

  std::vector<PanelCall> expected{append("success", detected), append("info", initializing),
                                  append("info", entering), append("info", starting)};
  for (std::size_t i = 0; i < c.percents.size(); ++i) {
    auto text = "Upgrading... " + std::to_string(c.percents[i]) + "% \n";
    expected.push_back(i == 0 ? append("progress", text) : replace("progress", text));
  }
  expected.push_back(append("success", upgraded));
  EXPECT_THAT(panel.calls(), ElementsAreArray(expected));
  EXPECT_EQ(verdict_cause(panel), std::nullopt);
  EXPECT_TRUE(ends_with_verdict(panel));
  EXPECT_EQ(machine.screen_image(), image);  // chunks are never filled up
  EXPECT_FALSE(machine.in_boot_mode());      // no key was typed
  EXPECT_TRUE(updator.has_serial_client());
  EXPECT_FALSE(updator.serial_connected());
}

INSTANTIATE_TEST_SUITE_P(Images, ScreenFlow,
                         ::testing::Values(ScreenCase{2500, {33, 66, 100}}, ScreenCase{1024, {100}}));

// The running firmware as a script: it chatters status lines until the tool first writes, then
// answers the opening line with "fail" and each intact chunk with "success".
class ChattyFirmware {
 public:
  ChattyFirmware() : worker_(std::async(std::launch::async, [this] { run(); })) {}
  ~ChattyFirmware() {
    stop_ = true;
    worker_.wait();
  }
  const std::string& port() const { return pty_.path(); }
  Bytes image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  // What the tool wrote first, and when it came.
  std::string first_line() const {
    std::lock_guard lock(mutex_);
    return first_line_;
  }
  std::chrono::steady_clock::time_point first_write() const {
    std::lock_guard lock(mutex_);
    return first_write_;
  }
  int chatter_lines() const { return chatter_; }

 private:
  std::optional<std::string> read_line() {
    std::string line;
    while (!stop_) {
      auto b = pty_.read(1, 20ms);
      if (b.empty()) {
        if (line.empty() && !heard_) pty_.write(chatter_++ % 2 ? "T:25.0 /0.0 B:24.8 /0.0\n" : "echo:busy: processing\n");
        continue;
      }
      if (!heard_) {
        std::lock_guard lock(mutex_);
        first_write_ = std::chrono::steady_clock::now();
        heard_ = true;
      }
      line.push_back(static_cast<char>(b[0]));
      if (b[0] == '\n') return line;
    }
    return std::nullopt;
  }
  void run() {
    while (auto line = read_line()) {
      {
        std::lock_guard lock(mutex_);
        if (first_line_.empty()) first_line_ = *line;
      }
      if (*line == "M2100\n") {
        pty_.write("fail\n");
        continue;
      }
      std::size_t offset = 0, length = 0;
      if (std::sscanf(line->c_str(), "M2100 SD1 LCD.bin;%zu;%zu;", &offset, &length) != 2) continue;
      auto rest = pty_.read(length + 3, 5s);
      Bytes framed = to_bytes(*line);
      framed.insert(framed.end(), rest.begin(), rest.begin() + std::min(rest.size(), length));
      bool intact = rest.size() == length + 3 && rest.back() == '\n' &&
                    GModem::make_send_checksum(framed) == Bytes(rest.end() - 3, rest.end() - 1);
      if (intact) {
        std::lock_guard lock(mutex_);
        if (image_.size() < offset + length) image_.resize(offset + length);
        std::copy(rest.begin(), rest.begin() + length, image_.begin() + offset);
      }
      pty_.write(intact ? "success\n" : "fail\n");
    }
  }

  PtyPair pty_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> heard_{false};
  std::atomic<int> chatter_{0};
  mutable std::mutex mutex_;
  Bytes image_;
  std::string first_line_;
  std::chrono::steady_clock::time_point first_write_{};
  std::future<void> worker_;
};

TEST(ScreenFlowWait, TypesNothingForTheWholeWaitAndPassesOverChatter) {
  TempFolder folder;
  ChattyFirmware firmware;
  auto image = random_image(3000, 11);
  HookPanel panel;
  std::chrono::steady_clock::time_point entering_at;
  panel.on(entering, [&] { entering_at = std::chrono::steady_clock::now(); });
  FirmwareUpdator updator(panel, short_waits());
  updator.update_firmware(folder.file("default.conf", typical_profile), firmware.port(),
                          folder.file("Model_S.bin", image));

  EXPECT_EQ(panel.last_message(), upgraded);
  EXPECT_EQ(firmware.image(), image);
  EXPECT_EQ(firmware.first_line(), "M2100\n");  // nothing was typed before the sender's first line
  EXPECT_GE(firmware.first_write() - entering_at, drain + quiet);
  EXPECT_GT(firmware.chatter_lines(), 5);
}

// One way the screen flow fails: how it is set up and what the panel and the port show.
struct ScreenFailure {
  std::string name;
  std::string com;  // "sim": the machine's port
  std::string profile = typical_profile;
  bool missing_image = false;
  std::map<int, int> refuse = {};
  std::string detail;
  std::string before_failure;
  bool client = true;
  std::string logged = {};  // a text that the diagnostic log must hold
  std::string advice = {};  // the "info" line after the failure, if any
  FailureCause cause = FailureCause::port;  // the verdict's
};

void PrintTo(const ScreenFailure& c, std::ostream* os) { *os << c.name; }

class ScreenFlowFailure : public ::testing::TestWithParam<ScreenFailure> {};

TEST_P(ScreenFlowFailure, EndsTheFlowWithItsText) {
  const auto& c = GetParam();
  TempFolder folder;
  sim::MachineSimOptions sim_options;
  sim_options.faults.refuse = c.refuse;
  sim::MachineSim machine(sim_options);
  machine.start();
  auto image_path = c.missing_image ? (folder.path() / "Model_S.bin").string()
                                    : folder.file("Model_S.bin", random_image(2000));
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  RecordingPanel panel;
  UpdatorOptions options = short_waits();
  options.reply_tick = 20ms;
  {
    FirmwareUpdator updator(panel, options);
    updator.update_firmware(folder.file("default.conf", c.profile), c.com == "sim" ? machine.port_path() : c.com,
                            image_path);
    EXPECT_EQ(updator.has_serial_client(), c.client);
    EXPECT_FALSE(updator.serial_connected());  // a failed run closes the port it opened
    if (auto client = updator.serial_client()) {
      EXPECT_FALSE(client->serial() && client->serial()->is_open());
    }
  }
  spdlog::set_default_logger(previous);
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
  EXPECT_THAT(log.str(), HasSubstr(c.detail));  // the trace of the failure
  if (!c.logged.empty()) {
    EXPECT_THAT(log.str(), HasSubstr(c.logged));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenFlowFailure,
    ::testing::Values(
        ScreenFailure{.name = "no_port", .com = "Empty", .detail = "no port detected!", .before_failure = initializing,
                      .client = false},
        ScreenFailure{.name = "missing_key", .com = "sim", .profile = "baudrate:115200\nparity:N\ndatabit:8\n",
                      .detail = "broken profile", .before_failure = initializing, .client = false},
        ScreenFailure{.name = "port_cannot_open", .com = "/dev/qfu-no-such-port",
                      .detail = "cannot make serial port object", .before_failure = entering,
                      .logged = "cannot open serial port",
                      .advice = "The serial port /dev/qfu-no-such-port could not be opened: No such file or directory. "
                                "Check the cable and choose the port again.\n"},
        ScreenFailure{.name = "setting_refused", .com = "sim",
                      .profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1.5\n",
                      .detail = "cannot make serial port object", .before_failure = entering,
                      .logged = "invalid literal for integer conversion: '1.5'"},
        ScreenFailure{.name = "sender_gives_up", .com = "sim", .refuse = {{1, 9}}, .detail = "Reach to max tried!",
                      .before_failure = starting, .cause = FailureCause::transfer_refused}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu
