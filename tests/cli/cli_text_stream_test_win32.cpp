// How the command line writes its text on Windows: to a console as UTF-16 (WriteConsoleW), read
// back from the console's own screen buffer, so that every letter and symbol shows whatever the
// console's code page; to anything else (a pipe, a file, NUL) the UTF-8 bytes. And the style of
// standard output: colours and in-place rewrites on a console, nothing elsewhere.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_console.h"
#include "frontend/text_stream.h"
#include "support/windows_process.h"

namespace qfu::test {
namespace {

// Symbols of the panel's levels, a letter of the system's code page, one outside every
// single-byte code page, one outside the Basic Multilingual Plane (a surrogate pair).
const std::string kText = "\u2714 Zo\u00eb \u4e2d \u27a2 \U0001F527";

struct Pipe {
  HANDLE read = nullptr, write = nullptr;
  Pipe() { CreatePipe(&read, &write, nullptr, 1 << 16); }
  ~Pipe() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  std::string drain() {
    CloseHandle(write);
    write = nullptr;
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    return bytes;
  }
};

TEST(WindowsTextStream, OnlyAConsoleIsWrittenToAsAConsole) {
  TestConsole console;
  ASSERT_TRUE(console.usable()) << "the console has no screen buffer: run under a display (xvfb-run)";
  Pipe pipe;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const auto file_path = std::filesystem::temp_directory_path() / L"qfu stream Zo\u00eb.txt";
  HANDLE file = CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  struct Case {
    const char* what;
    HANDLE handle;
    StreamKind kind;
  } cases[] = {
      {"the console", console.output(), StreamKind::console},
      {"a pipe", pipe.write, StreamKind::bytes},
      {"a file", file, StreamKind::bytes},
      // A character device, as a console is, but no console.
      {"NUL", nul, StreamKind::bytes},
      {"no handle", nullptr, StreamKind::none},
      {"an invalid handle", INVALID_HANDLE_VALUE, StreamKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stream_kind(c.handle), c.kind);
  }
  CloseHandle(nul);
  CloseHandle(file);
}

TEST(WindowsTextStream, AConsoleShowsEveryCharacterOfTheUtf8Text) {
  TestConsole console;
  ASSERT_TRUE(console.usable()) << "the console has no screen buffer: run under a display (xvfb-run)";
  // Whatever the console's code page: the text does not go through it.
  SetConsoleOutputCP(437);
  WindowsTextStream stream(console.output(), stdout);
  ASSERT_EQ(stream.kind(), StreamKind::console);
  stream.write(kText + "\n");
  std::string screen = console.screen();
  EXPECT_EQ(screen, kText + "\n");
  // More than one piece of WriteConsoleW's, a surrogate pair across the first boundary.
  std::string long_text(8191, 'x');
  long_text += "\U0001F527 end\n";
  stream.write(long_text);
  screen = console.screen();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), 'x'), 8191);
  EXPECT_NE(screen.find("x\U0001F527 end\n"), std::string::npos) << screen.substr(screen.size() > 200 ? screen.size() - 200 : 0);
}

TEST(WindowsTextStream, APipeGetsTheUtf8BytesWithTheRuntimesLineEnds) {
  Pipe pipe;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(pipe.write), _O_TEXT | _O_WRONLY);
  ASSERT_GE(fd, 0);
  std::FILE* file = _fdopen(fd, "w");
  ASSERT_NE(file, nullptr);
  pipe.write = nullptr;  // the stream owns it now
  {
    WindowsTextStream stream(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), file);
    ASSERT_EQ(stream.kind(), StreamKind::bytes);
    stream.write(kText + "\n");
    stream.write("second\n");
  }
  std::fclose(file);
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe.read, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  EXPECT_EQ(bytes, kText + "\r\nsecond\r\n");
}

// Whether a console shows a control code rather than reading it, as the test sees it on the screen.
bool shows_control_codes(const TestConsole& console) {
  const std::wstring code = L"\x1b[0m";
  DWORD written = 0;
  WriteConsoleW(console.output(), code.data(), static_cast<DWORD>(code.size()), &written, nullptr);
  const bool shown = console.screen() != "";
  return shown;
}

// The style follows what standard output is now: a console that reads the control codes gets
// them, one that would show them (Wine's, which takes the virtual terminal mode all the same) is
// written to like a pipe, and is left as it was: its mode, and nothing on its screen.
TEST(WindowsTextStream, StandardOutputIsATerminalWithColoursOnlyOnAConsoleThatReadsTheCodes) {
  TestConsole console;
  ASSERT_TRUE(console.usable()) << "the console has no screen buffer: run under a display (xvfb-run)";
  DWORD mode = 0;
  GetConsoleMode(console.output(), &mode);
  SetConsoleMode(console.output(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const bool reads = !shows_control_codes(console);
  SetConsoleMode(console.output(), mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
  console.clear();
  const HANDLE kept = GetStdHandle(STD_OUTPUT_HANDLE);
  Pipe pipe;
  struct Case {
    const char* what;
    HANDLE handle;
    bool plain;
    bool terminal, colour;
  } cases[] = {
      {"a console", console.output(), false, reads, reads},
      {"a console, --plain", console.output(), true, reads, false},
      {"a pipe", pipe.write, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetStdHandle(STD_OUTPUT_HANDLE, c.handle);
    const TerminalOutputStyle style = standard_output_style(c.plain);
    SetStdHandle(STD_OUTPUT_HANDLE, kept);
    EXPECT_EQ(style.terminal, c.terminal);
    EXPECT_EQ(style.colour, c.colour);
    DWORD now = 0;
    GetConsoleMode(console.output(), &now);
    EXPECT_EQ((now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0, reads && c.handle == console.output());
    EXPECT_EQ(console.screen(), "");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console.output(), &info);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    SetConsoleMode(console.output(), mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
  }
}

}  // namespace
}  // namespace qfu::test
