#include <windows.h>

#include <cstdio>
#include <io.h>

#include "app/cli_console.h"

namespace qfu {

TerminalOutputStyle standard_output_style(bool plain) {
  TerminalOutputStyle style;
  if (_isatty(_fileno(stdout)) == 0) return style;
  // The messages are UTF-8 (their symbols); colours and the line-clearing code need the
  // console's virtual terminal mode. A console without it is written to like a pipe.
  ::SetConsoleOutputCP(CP_UTF8);
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return style;
  if (!::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return style;
  style.terminal = true;
  style.colour = !plain;
  return style;
}

}  // namespace qfu
