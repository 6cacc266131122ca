#pragma once
// Windows: a program started by a test the ways a user's programs start it, and a console of the
// test's own that a started program may share.
//
//   pipes     standard output and error on pipes that the test reads, no console (a script's
//             capture, a CI job)
//   console   the test's console, its standard streams that console's (cmd, PowerShell)
//   detached  no console and no standard streams (Explorer, a shortcut, DETACHED_PROCESS)
//
// Under Wine a window program started from a console program shares its console too; Windows
// gives it none.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace qfu::test {

enum class StartedWith { pipes, console, detached };

// The test process's own console, new and empty; the one it had (Wine's, of the terminal that
// started it) is left first. The process's standard handles stay as they were (ctest's pipes).
// Needs a display under Wine: without one the console has no screen buffer.
class TestConsole {
 public:
  TestConsole() {
    const HANDLE kept[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    FreeConsole();
    if (!AllocConsole()) throw std::runtime_error("AllocConsole failed: " + std::to_string(GetLastError()));
    SetStdHandle(STD_INPUT_HANDLE, kept[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, kept[1]);
    SetStdHandle(STD_ERROR_HANDLE, kept[2]);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
    // Room for a few thousand characters, none scrolled away, and for a long path on one row.
    SetConsoleScreenBufferSize(output_, COORD{250, 300});
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
  }
  ~TestConsole() {
    CloseHandle(output_);
    CloseHandle(input_);
    FreeConsole();
  }
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  HANDLE output() const { return output_; }
  HANDLE input() const { return input_; }
  bool usable() const {
    DWORD mode = 0;
    return GetConsoleMode(output_, &mode) != 0;
  }

  // What the screen buffer shows, as UTF-8: its rows without their trailing blanks, up to the last
  // row that shows anything, each ended by a line feed.
  std::string screen() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info)) return "(no screen buffer)";
    const auto width = static_cast<std::size_t>(info.dwSize.X);
    std::wstring cells(width * static_cast<std::size_t>(info.dwSize.Y), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output_, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, 0}, &read);
    cells.resize(read);
    std::vector<std::wstring> rows;
    for (std::size_t at = 0; at < cells.size(); at += width) {
      std::wstring row = cells.substr(at, width);
      row.erase(row.find_last_not_of(L' ') + 1);
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string text;
    for (const auto& row : rows) text += utf8_from_utf16(row) + "\n";
    return text;
  }

  void clear() {
    DWORD written = 0;
    FillConsoleOutputCharacterW(output_, L' ', 250 * 300, COORD{0, 0}, &written);
    SetConsoleCursorPosition(output_, COORD{0, 0});
  }

  // The processes attached to the console, the test's own among them.
  std::vector<DWORD> processes() const {
    std::vector<DWORD> ids(64);
    const DWORD count = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
    ids.resize(count <= ids.size() ? count : 0);
    return ids;
  }

 private:
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;
};

// The environment of the test with `changes` made (a name set to "" is removed), as
// CreateProcessW takes it.
inline std::wstring environment_with(const std::map<std::wstring, std::wstring>& changes) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::wstring name = text.substr(0, text.find(L'=', 1));
    bool changed = false;
    for (const auto& change : changes) changed = changed || _wcsicmp(change.first.c_str(), name.c_str()) == 0;
    if (!changed) block += text + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes)
    if (!value.empty()) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

class WindowsProcess {
 public:
  // `arguments` are UTF-8; the program's folder is its working folder unless `folder` names one.
  WindowsProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments, StartedWith how,
                 const std::map<std::wstring, std::wstring>& environment = {}, const TestConsole* console = nullptr,
                 const std::filesystem::path& folder = {}) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& argument : arguments) line += L" " + utf16_from_utf8(quote_windows_argument(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    HANDLE out_write = nullptr, err_write = nullptr;
    if (how == StartedWith::pipes) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE out_read = nullptr, err_read = nullptr;
      if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
      SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
      SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = nullptr;
      startup.hStdOutput = out_write;
      startup.hStdError = err_write;
      state_->open_readers = 2;
      // Detached: a reader outlives the test while a program that it started holds the pipe.
      std::thread([state = state_, out_read] { collect(state, out_read, &State::out); }).detach();
      std::thread([state = state_, err_read] { collect(state, err_read, &State::err); }).detach();
      // A console program gets a console of its own that no one sees.
      flags |= CREATE_NO_WINDOW;
    } else if (how == StartedWith::console) {
      if (!console) throw std::runtime_error("a console start needs the test's console");
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = console->input();
      startup.hStdOutput = console->output();
      startup.hStdError = console->output();
    } else {
      flags |= DETACHED_PROCESS;
    }
    std::wstring env = environment_with(environment);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, how != StartedWith::detached,
                                        flags, env.data(),
                                        (folder.empty() ? program.parent_path() : folder).c_str(), &startup, &info);
    const DWORD error = GetLastError();
    if (out_write) CloseHandle(out_write);
    if (err_write) CloseHandle(err_write);
    if (!started) throw std::runtime_error("cannot start " + program.string() + ": " + std::to_string(error));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }

  ~WindowsProcess() {
    if (!status_) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  // The exit code, or nothing when `bound` passed first. Once it is known, both outputs are
  // complete, unless another program still holds them (outputs_ended).
  std::optional<int> wait_for(std::chrono::milliseconds bound) {
    if (!status_ && WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      status_ = static_cast<int>(code);
      std::unique_lock lock(state_->mutex);
      state_->ended.wait_for(lock, std::chrono::seconds(10), [&] { return state_->open_readers == 0; });
    }
    return status_;
  }

  // Both outputs have reached their end: no program holds them any more.
  bool outputs_ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->open_readers == 0;
  }
  DWORD pid() const { return pid_; }
  std::string out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
  }
  std::string err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    int open_readers = 0;
    std::string out, err;
  };

  // Reads until every writer is gone.
  static void collect(std::shared_ptr<State> state, HANDLE pipe, std::string State::*into) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard lock(state->mutex);
      ((*state).*into).append(buffer, n);
    }
    CloseHandle(pipe);
    std::lock_guard lock(state->mutex);
    --state->open_readers;
    state->ended.notify_all();
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::optional<int> status_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The lines of Windows text (CR LF or LF at their ends).
inline std::vector<std::string> windows_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace qfu::test
