#include <windows.h>

#include <string_view>

#include "cli/cli_console.h"
#include "frontend/text_stream.h"

namespace qfu {

namespace {

// A standard stream that the program was handed as a pipe or a file is kept; anything else (no
// handle, a console handle of a console the program was not attached to) becomes the console's.
void point_at_console(DWORD which, HANDLE console) {
  const DWORD type = GetFileType(GetStdHandle(which));
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) return;
  SetStdHandle(which, console);
}

// Whether the console reads the control codes rather than showing them: one may take the virtual
// terminal mode and still show them (Wine's does). A code that changes nothing on the screen is
// written: read, it leaves the cursor where it was; shown, it moves the cursor and is wiped again.
bool reads_control_codes(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
  if (!GetConsoleScreenBufferInfo(console, &before)) return false;
  const std::wstring_view probe = L"\x1b[0m";
  DWORD written = 0;
  if (!WriteConsoleW(console, probe.data(), static_cast<DWORD>(probe.size()), &written, nullptr)) return false;
  if (!GetConsoleScreenBufferInfo(console, &after)) return false;
  if (after.dwCursorPosition.X == before.dwCursorPosition.X && after.dwCursorPosition.Y == before.dwCursorPosition.Y)
    return true;
  DWORD wiped = 0;
  FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(probe.size()), before.dwCursorPosition, &wiped);
  SetConsoleCursorPosition(console, before.dwCursorPosition);
  return false;
}

}  // namespace

TerminalOutputStyle standard_output_style(bool plain) {
  TerminalOutputStyle style;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (stream_kind(out) != StreamKind::console) return style;
  // The symbols' colours and the code that clears the progress line need the console's virtual
  // terminal mode: a console without it gets neither and is written to like a pipe.
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return style;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) && !SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return style;
  if (!reads_control_codes(out)) {
    SetConsoleMode(out, mode);
    return style;
  }
  style.terminal = true;
  style.colour = !plain;
  return style;
}

void use_parent_console() {
  // Refused to a program that has its console already (the .com twin; a window program under
  // Wine, which hands it its parent's): its standard streams are that console's or its own.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Opened once, for the rest of the process.
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  point_at_console(STD_OUTPUT_HANDLE, console);
  point_at_console(STD_ERROR_HANDLE, console);
}

void leave_console() { FreeConsole(); }

}  // namespace qfu
