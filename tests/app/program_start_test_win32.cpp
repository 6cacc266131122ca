// The Windows program itself, started from a program folder laid out as scripts/windows ships it
// (Tcl's and Tk's libraries in lib/, found by the program without any environment variable): the
// window with its title and size, the news client's requests to the news server, and closing the
// window ends the program. A missing or broken icon ends it before any window. (A drop can only be
// posted to a window of the same process: shell_drop_test_win32.cpp drops and flashes in-process.)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    // Started elsewhere than in its folder: every side file is found from the program's own place.
    BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  root.c_str(), &startup, &info);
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

  HWND window_of_process() {
    HWND found = nullptr;
    eventually(
        [&] {
          HWND w = FindWindowW(nullptr, kTitle);
          DWORD pid = 0;
          if (w) GetWindowThreadProcessId(w, &pid);
          if (w && pid == GetProcessId(process) && IsWindowVisible(w)) found = w;
          return found != nullptr;
        },
        30s);
    return found;
  }

  fs::path root, folder;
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
