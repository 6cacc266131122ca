// The Win32 child process, with a real Windows program as the child (echo_arguments_win32.cpp):
// each argument arrives whole through Windows' own command-line parser, blanks, quotes and
// backslashes included; the error stream comes line by line and ends with the child.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/child_exit_print.h"
#include "platform/program_folder.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

// Built beside this test program.
std::filesystem::path echo_arguments() { return program_folder() / "qfu_echo_arguments.exe"; }

std::vector<std::string> error_lines(ChildProcess& child) {
  std::vector<std::string> lines;
  for (Bytes line = child.read_error_line(); !line.empty(); line = child.read_error_line()) {
    EXPECT_EQ(line.back(), '\n');
    lines.emplace_back(line.begin(), line.end() - 1);
  }
  return lines;
}

TEST(Win32ChildProcess, EveryArgumentArrivesWholeThroughWindowsParser) {
  const std::vector<std::string> arguments{
      "-P", "COM3",  "C:/fw/my firmware.hex", "say \"hi\"", "C:\\dir with blank\\", "tail\\", "a\\\\b\\\"c",
      "",   "\t x ", "flash:w:C:/fw/a b.hex:i"};
  ChildCommand command{echo_arguments(), {"echo arguments.exe"}, {}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  auto child = ChildProcess::start(command);
  EXPECT_EQ(error_lines(*child), arguments);
  EXPECT_EQ(child->wait(), static_cast<int>(arguments.size()));
}

TEST(Win32ChildProcess, AGivenCommandLineIsPassedAsItIs) {
  ChildCommand command{echo_arguments(), {}, "\"x.exe\" -D -U \"flash:w:C:/fw/a b.hex:i\" one\\\\\"two three\""};
  auto child = ChildProcess::start(command);
  EXPECT_EQ(error_lines(*child), (std::vector<std::string>{"-D", "-U", "flash:w:C:/fw/a b.hex:i", "one\\two three"}));
  EXPECT_EQ(child->wait(), 4);
}

std::filesystem::path exit_with() { return program_folder() / "qfu_exit_with.exe"; }

// What Windows gives as the exit code of a process that crashed is its status: told as a crash,
// never as an exit code (0xC0000005 would be a negative one).
TEST(Win32ChildProcess, ACrashStatusIsToldAsSuchAndAnExitCodeAsOne) {
  struct Case {
    const char* code;
    ChildExit exit;
  } cases[] = {
      {"0", ChildExit::exited_with(0)},
      {"3", ChildExit::exited_with(3)},
      {"C0000005", ChildExit::crashed_with(0xC0000005)},
      {"C0000409", ChildExit::crashed_with(0xC0000409)},
      {"FFFFFFFF", ChildExit::crashed_with(0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto child = ChildProcess::start(ChildCommand{exit_with(), {"exit_with.exe", c.code}, {}});
    EXPECT_EQ(child->wait_for_exit(), c.exit);
    EXPECT_EQ(child->wait_for_exit(), c.exit);
  }
}

TEST(Win32ChildProcess, HasEndedWithinWaitsBounded) {
  auto child = ChildProcess::start(ChildCommand{exit_with(), {"exit_with.exe", "0", "60000"}, {}});
  EXPECT_FALSE(child->has_ended_within(std::chrono::milliseconds(50)));
  child->terminate();
  EXPECT_TRUE(child->has_ended_within(std::chrono::seconds(60)));
  EXPECT_EQ(child->wait_for_exit(), ChildExit::exited_with(1));  // terminate()'s exit code
}

// The object's end lets a running child go without waiting for it; the child runs on until it
// is ended, by another if need be.
TEST(Win32ChildProcess, AChildLetGoWhileItRunsGoesOn) {
  DWORD pid = 0;
  {
    auto child = ChildProcess::start(ChildCommand{exit_with(), {"exit_with.exe", "0", "60000"}, {}});
    pid = static_cast<DWORD>(child->pid());
  }
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the object's end ended its child";
  TerminateProcess(process, 3);
  EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
}

TEST(Win32ChildProcess, AMissingProgramFailsToStart) {
  ChildCommand command{"C:/no/such/program.exe", {"program.exe"}, {}};
  EXPECT_EQ(test::failure_text([&] { ChildProcess::start(command); }).rfind("cannot start C:/no/such/program.exe: ", 0),
            0u);
}

}  // namespace
}  // namespace qfu
