#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/child_process.h"
#include "platform/child_reaper.h"
#include "platform/failure.h"
#include "platform/utf16.h"
#include "platform/win32_error_text.h"
#include "platform/windows_command_line.h"

namespace qfu {

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE input = nullptr;  // the parent's writing end of the child's standard input, never written
  HANDLE error = nullptr;  // the parent's reading end of the child's standard error
};

namespace {

void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

std::wstring widen(const std::string& text) {
  std::optional<std::wstring> wide = strict_utf16_from_utf8(text);
  if (!wide) throw Failure("cannot start: the command line is not valid UTF-8");
  return *wide;
}

std::string last_error_text() { return win32_error_text(GetLastError()); }

// A pipe whose child end is inheritable and whose parent end is not.
struct Pipe {
  HANDLE read = nullptr, write = nullptr;
  explicit Pipe(bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &sa, 0)) throw Failure("cannot make a pipe: " + last_error_text());
    SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    close_handle(read);
    close_handle(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildCommand& command) {
  const std::string program = command.program.string();
  std::string line = command.windows_command_line;
  if (line.empty()) {
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
      if (i) line += ' ';
      line += i == 0 ? "\"" + command.arguments[0] + "\"" : quote_windows_argument(command.arguments[i]);
    }
  }
  Pipe input(true), error(false);
  // What the child writes to its standard output is thrown away as it writes it, never held up.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE null_output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   OPEN_EXISTING, 0, nullptr);
  if (null_output == INVALID_HANDLE_VALUE) throw Failure("cannot open the null device: " + last_error_text());
  struct Closed {
    HANDLE handle;
    ~Closed() { CloseHandle(handle); }
  } output{null_output};

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input.read;
  startup.hStdOutput = output.handle;
  startup.hStdError = error.write;

  std::wstring wide_program = command.program.wstring();
  std::wstring wide_line = widen(line);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(wide_program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info))
    throw Failure("cannot start " + program + ": " + last_error_text());
  CloseHandle(info.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process = info.hProcess;
  impl->pid = info.dwProcessId;
  std::swap(impl->input, input.write);
  std::swap(impl->error, error.read);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

// A process that has ended leaves nothing behind once its handle is closed. Its standard input
// stays open until it has ended, so that it never sees that input end while it runs: the reaper
// closes both once it has ended.
ChildProcess::~ChildProcess() {
  close_handle(impl_->error);
  HANDLE process = std::exchange(impl_->process, nullptr);
  HANDLE input = std::exchange(impl_->input, nullptr);
  if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    reap_when_ended(process, input);
    return;
  }
  close_handle(input);
  close_handle(process);
}

std::size_t ChildProcess::read_error_chunk(std::uint8_t* buffer, std::size_t size) {
  if (!impl_->error) return 0;
  DWORD n = 0;
  if (ReadFile(impl_->error, buffer, DWORD(size), &n, nullptr)) return n;
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  throw Failure("cannot read the error stream: " + last_error_text());
}

void ChildProcess::close_error_stream() {
  close_handle(impl_->error);
  ended_ = true;
  pending_.clear();
  head_ = scanned_ = 0;
}

int ChildProcess::wait() {
  ChildExit exit = wait_for_exit();
  return exit.way == ChildExit::Way::exited ? exit.code : -1;
}

ChildExit ChildProcess::wait_for_exit() {
  if (!impl_->process) return ChildExit::unread_because("the process handle is gone");
  if (WaitForSingleObject(impl_->process, INFINITE) != WAIT_OBJECT_0)
    return ChildExit::unread_because("cannot wait for the process: " + last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process, &code))
    return ChildExit::unread_because("cannot read the exit code: " + last_error_text());
  return windows_child_exit(code);
}

bool ChildProcess::has_ended_within(std::chrono::milliseconds bound) {
  if (!impl_->process) return true;
  const auto ms = std::clamp<long long>(bound.count(), 0, INFINITE - 1);
  return WaitForSingleObject(impl_->process, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

// The process handle stays open until the object goes, so it never names another process.
void ChildProcess::terminate() {
  if (impl_->process) TerminateProcess(impl_->process, 1);
}

long ChildProcess::pid() const { return long(impl_->pid); }

}  // namespace qfu
