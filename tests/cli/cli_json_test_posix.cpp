// --json and --log: standard output carries JSON lines and nothing else, each parsed by a strict
// parser, for a success, a refusal and an interrupted run; the log file gets the same lines,
// appended after what it held.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_program.h"
#include "machine_sim.h"
#include "platform/sha256.h"
#include "support/offered_machine.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Each line parsed strictly (no comments, nothing after the object), with the fields every line has.
std::vector<json> json_lines(const std::string& text, const std::string& port) {
  std::vector<json> objects;
  for (const auto& line : lines_of(text)) {
    json object;
    EXPECT_NO_THROW(object = json::parse(line, nullptr, true, false)) << line;
    EXPECT_TRUE(object.is_object()) << line;
    if (!object.is_object()) continue;
    EXPECT_TRUE(object["event"].is_string()) << line;
    EXPECT_EQ(object["port"], port) << line;
    const std::string time = object.value("time", "");
    // "2026-12-26T11:40:00.123Z"
    EXPECT_EQ(time.size(), 24u) << line;
    EXPECT_EQ(time.substr(time.size() - 1), "Z") << line;
    EXPECT_EQ(time[10], 'T') << line;
    EXPECT_EQ(time[19], '.') << line;
    objects.push_back(object);
  }
  return objects;
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliJson : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-json-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings = folder / "default.conf";
    std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
  }
  void TearDown() override { fs::remove_all(folder); }

  void start_machine(unsigned baud = 0) {
    sim::MachineSimOptions options;
    options.c_interval = 100ms;
    options.baud = baud;
    machine = std::make_unique<sim::MachineSim>(options);
    machine->start();
  }
  fs::path write_image(const std::string& name, std::size_t size) {
    const auto image = patterned_image<std::string>(size);
    std::ofstream(folder / name, std::ios::binary) << image;
    return folder / name;
  }
  std::vector<std::string> args(const fs::path& file, std::vector<std::string> more = {}) {
    std::vector<std::string> words{"flash", "--json", "--port", machine->port_path(), "--settings", settings.string()};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back(file.string());
    return words;
  }

  fs::path folder, settings;
  std::unique_ptr<sim::MachineSim> machine;
};

TEST_F(CliJson, ASuccessIsJsonLinesAloneAndTheLogGetsTheSameAppended) {
  start_machine();
  const fs::path log = folder / "runs.log";
  std::ofstream(log) << "an earlier line\n";
  const auto file = write_image("Model_M_V2.bin", 3000);
  CliProgram run(args(file, {"--log", log.string()}), Stdout::terminal);
  ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
  const std::string out = run.out();
  const auto lines = json_lines(out, machine->port_path());
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines.front()["event"], "classified");
  const json& verdict = lines[lines.size() - 2];
  EXPECT_EQ(verdict["event"], "verdict");
  EXPECT_EQ(verdict["ok"], true);
  EXPECT_TRUE(verdict["cause"].is_null());
  // The board's record is the last line.
  const json& record = lines.back();
  EXPECT_EQ(record["event"], "record");
  EXPECT_EQ(record["file"], "Model_M_V2.bin");
  EXPECT_EQ(record["size"], 3000);
  EXPECT_EQ(record["sha256"], sha256_of_file(file));
  EXPECT_TRUE(record["version"].is_null());
  EXPECT_TRUE(record["signer"].is_null());
  EXPECT_EQ(record["ok"], true);
  EXPECT_TRUE(record["cause"].is_null());
  EXPECT_TRUE(record["usb"].is_object());
  EXPECT_LE(record["start"].get<std::string>(), record["end"].get<std::string>());
  // The progress counts the bytes that travelled, up to all of them.
  std::uint64_t done = 0, total = 0;
  for (const auto& line : lines)
    if (line["event"] == "progress") {
      EXPECT_GT(line["done"].get<std::uint64_t>(), done);
      done = line["done"];
      total = line["total"];
    }
  EXPECT_GE(total, 3000u);
  EXPECT_EQ(done, total);
  EXPECT_EQ(record["bytes_sent"], total);
  // The log holds what it held, then the same lines (as standard output wrote them, to a terminal).
  std::string logged = file_text(log);
  std::string shown = out;
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
  EXPECT_EQ(logged, "an earlier line\n" + shown);

  // A second run appends.
  CliProgram again({"flash", "--log", log.string(), "--port", machine->port_path(), "--settings", settings.string(),
                    file.string()});
  ASSERT_EQ(again.wait_for(60s), 0) << again.out() << again.err();
  EXPECT_NE(again.out().find("\u2714 Mainboard upgraded successfully!"), std::string::npos) << again.out();
  logged = file_text(log);
  ASSERT_EQ(logged.rfind("an earlier line\n" + shown, 0), 0u);
  const auto appended = json_lines(logged.substr(("an earlier line\n" + shown).size()), machine->port_path());
  ASSERT_FALSE(appended.empty());
  EXPECT_EQ(appended.back()["event"], "record");
  EXPECT_EQ(appended.back()["ok"], true);
}

TEST_F(CliJson, ARefusalIsAVerdictWithItsCause) {
  start_machine();
  const auto file = write_image("Model_M_V2.bin", 3000);
  std::ofstream(file, std::ios::binary) << "<!DOCTYPE html><html>not firmware</html>";
  CliProgram run(args(file));
  ASSERT_EQ(run.wait_for(30s), 5) << run.out() << run.err();
  const auto lines = json_lines(run.out(), machine->port_path());
  ASSERT_GE(lines.size(), 2u) << run.out();
  const json& verdict = lines[lines.size() - 2];
  EXPECT_EQ(verdict["event"], "verdict");
  EXPECT_EQ(verdict["ok"], false);
  EXPECT_EQ(verdict["cause"], "refused_image");
  EXPECT_EQ(lines.back()["event"], "record");
  EXPECT_EQ(lines.back()["cause"], "refused_image");
  EXPECT_EQ(lines.back()["bytes_sent"], 0);
  EXPECT_EQ(machine->mainboard_transfers(), 0);
}

TEST_F(CliJson, AnInterruptedRunEndsWithItsVerdict) {
  start_machine(115200);  // about 11 KB a second: the transfer still runs when the signal comes
  const auto file = write_image("Model_M_V2.bin", 64 * 1024);
  CliProgram run(args(file));
  ASSERT_TRUE(run.wait_for_output("\"progress\"", 30s)) << run.out() << run.err();
  run.signal(SIGINT);
  ASSERT_EQ(run.wait_for(20s), 130) << run.out() << run.err();
  const auto lines = json_lines(run.out(), machine->port_path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2]["event"], "verdict");
  EXPECT_EQ(lines[lines.size() - 2]["cause"], "interrupted");
  EXPECT_EQ(lines.back()["event"], "record");
  EXPECT_EQ(lines.back()["ok"], false);
  EXPECT_GT(lines.back()["bytes_sent"], 0);
  EXPECT_EQ(machine->mainboard_transfers(), 0);
}

}  // namespace
}  // namespace qfu::test
