// The Windows program itself, started from a program folder laid out as scripts/windows ships it
// (Tcl's and Tk's libraries in lib/, found by the program without any environment variable): the
// window with its title and size, the news client's requests to the news server, and closing the
// window ends the program. A missing or broken icon ends it before any window. The window program
// never belongs to a console and logs to its file in the user's data folder; the console twin
// started without a command opens the window and returns at once. (A drop can only be posted to a
// window of the same process: shell_drop_test_win32.cpp drops and flashes in-process.)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/windows_process.h"
#include "news_server.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const wchar_t* const kTitle = L"Quorlen Firmware Upgrador V2.0";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu start ");
    folder = root / "program folder";
    fs::copy(QFU_APP_DIR, folder, fs::copy_options::recursive);
    const fs::path deps = QFU_WIN_DEPS;
    for (const char* dll : {"tcl86.dll", "tk86.dll", "zlib1.dll"}) fs::copy_file(deps / "bin" / dll, folder / dll);
    fs::create_directories(folder / "lib");
    for (const char* library : {"tcl8.6", "tk8.6"})
      fs::copy(deps / "lib" / library, folder / "lib" / library, fs::copy_options::recursive);
    // The user's data folder, where the window program logs, is the test's.
    local_app_data = root / fs::path(u8"Zo\u00eb \u4e2d") / "AppData" / "Local";
    environment = {{L"LOCALAPPDATA", local_app_data.wstring()}};
  }
  void TearDown() override {
    if (process) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Starts the program with its standard output and error in a file and nothing else set up for it.
  void start(const std::wstring& arguments = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE error = CreateFileW((root / "stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(error, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = error;
    startup.hStdError = error;
    std::wstring exe = (folder / "quorlen-upgrador.exe").wstring();
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    PROCESS_INFORMATION info{};
    std::wstring env = environment_with(environment);
    // Started elsewhere than in its folder: every side file is found from the program's own place.
    BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  env.data(), root.c_str(), &startup, &info);
    CloseHandle(error);
    ASSERT_TRUE(started) << GetLastError();
    CloseHandle(info.hThread);
    process = info.hProcess;
  }

  // The program's exit code, or -1 when it still runs after `limit`.
  int exit_code(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process = nullptr;
    return static_cast<int>(code);
  }

  HWND window_of_process() { return window_of(GetProcessId(process)); }

  // The visible window of the given title of the process `pid`, waited for.
  static HWND window_of(DWORD pid) {
    struct Search {
      DWORD pid;
      HWND found = nullptr;
    } search{pid};
    eventually(
        [&] {
          EnumWindows(
              [](HWND w, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                wchar_t title[128] = {};
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                GetWindowTextW(w, title, 128);
                if (owner == s->pid && IsWindowVisible(w) && std::wstring(title) == kTitle) s->found = w;
                return s->found == nullptr;
              },
              reinterpret_cast<LPARAM>(&search));
          return search.found != nullptr;
        },
        60s);
    return search.found;
  }

  fs::path log_file() const { return local_app_data / "quorlen-upgrador" / "quorlen-upgrador.log"; }

  fs::path root, folder, local_app_data;
  std::map<std::wstring, std::wstring> environment;
  HANDLE process = nullptr;
};

TEST_F(WindowsProgram, StartsFromItsFolderTalksToTheNewsServerAndEndsWithItsWindow) {
  NewsServer server({});
  server.start();
  std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.ws_server()}}}}.dump();

  start();
  HWND window = window_of_process();
  ASSERT_NE(window, nullptr) << read_file(root / "stderr.txt");
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 950);
  EXPECT_EQ(client.bottom - client.top, 605);
  ASSERT_TRUE(eventually(
      [&] {
        auto requests = server.requests();
        return std::find(requests.begin(), requests.end(), "getNews") != requests.end() &&
               std::find(requests.begin(), requests.end(), "getFirmwares") != requests.end();
      },
      20s));
  server.stop();

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exit_code(20s), 0);
  const std::string log = read_file(root / "stderr.txt");
  EXPECT_NE(log.find("window open"), std::string::npos) << log;
  EXPECT_NE(log.find("window closed"), std::string::npos) << log;
}

// Arguments reach the command line as they were typed, also outside the system's code page.
TEST_F(WindowsProgram, TheCommandLineTakesItsArgumentsAsTyped) {
  start(L"ports --zo\u00eb\u4e2d");
  EXPECT_EQ(exit_code(30s), 2);
  const std::string log = read_file(root / "stderr.txt");
  EXPECT_NE(log.find("unknown option '--zo\xC3\xAB\xE4\xB8\xAD'"), std::string::npos) << log;
}

// Started from a console as cmd starts a program typed by its full name: under Wine the window
// program is handed the console, and leaves it, so that closing the console cannot end it; it
// writes nothing there, and its log goes to its file in the user's data folder.
TEST_F(WindowsProgram, TheWindowLeavesTheConsoleOfItsStarterAndLogsToItsFile) {
  TestConsole console;
  ASSERT_TRUE(console.usable()) << "the console has no screen buffer: run under a display (xvfb-run)";
  WindowsProcess window(folder / "quorlen-upgrador.exe", {}, StartedWith::console, environment, &console, root);
  ASSERT_NE(window_of(window.pid()), nullptr) << read_file(log_file());
  ASSERT_TRUE(eventually([&] { return read_file(log_file()).find(" info window open") != std::string::npos; }, 60s))
      << read_file(log_file());
  const auto attached = console.processes();
  EXPECT_EQ(std::find(attached.begin(), attached.end(), window.pid()), attached.end()) << "the window kept the console";
  EXPECT_EQ(console.screen(), "");

  PostMessageW(window_of(window.pid()), WM_CLOSE, 0, 0);
  EXPECT_EQ(window.wait_for(60s), 0);
  const std::string log = read_file(log_file());
  EXPECT_NE(log.find("[" + std::to_string(window.pid()) + "] info window closed"), std::string::npos) << log;
  EXPECT_EQ(console.screen(), "");
}

// The bare name typed in cmd is the console twin's (PATHEXT takes a .com first); without a
// command it opens the window in a program of its own and returns at once, holding neither the
// console nor its caller's pipes. (cmd under Wine waits for a window program too: had it taken the
// .exe, it would return only once the window closed.)
TEST_F(WindowsProgram, TheBareNameInCmdIsTheTwinWhichOpensTheWindowAndReturnsAtOnce) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  WindowsProcess twin(fs::path(system) / "cmd.exe", {"/c", "quorlen-upgrador"}, StartedWith::pipes, environment,
                      nullptr, folder);
  ASSERT_EQ(twin.wait_for(30s), 0) << twin.err();
  EXPECT_TRUE(twin.outputs_ended()) << "the window holds the twin's standard streams";
  EXPECT_EQ(twin.out() + twin.err(), "");
  // The window program of the twin's folder, no other test's.
  ASSERT_TRUE(eventually([&] { return read_file(log_file()).find(" info window open") != std::string::npos; }, 60s))
      << read_file(log_file());
  const std::string log = read_file(log_file());
  const auto pid_at = log.rfind('[', log.find(" info window open"));
  const DWORD pid = static_cast<DWORD>(std::stoul(log.substr(pid_at + 1)));
  EXPECT_NE(pid, twin.pid());
  process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  HWND window = window_of_process();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exit_code(60s), 0);
}

TEST_F(WindowsProgram, AMissingOrBrokenIconEndsItBeforeAnyWindow) {
  const fs::path icon = folder / "tool.ico";
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "not an icon");
    if (missing)
      fs::remove(icon);
    else
      std::ofstream(icon, std::ios::binary | std::ios::trunc) << "not an icon";
    start();
    EXPECT_EQ(exit_code(30s), 1);
    EXPECT_EQ(FindWindowW(nullptr, kTitle), nullptr);
    const std::string log = read_file(root / "stderr.txt");
    EXPECT_EQ(log.find("window open"), std::string::npos) << log;
    EXPECT_NE(log.find("bitmap \"" + icon.string() + "\" not defined"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qfu::test
