#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/cli_console.h"

namespace qfu {

TerminalOutputStyle standard_output_style(bool plain) {
  TerminalOutputStyle style;
  const char* term = std::getenv("TERM");
  // A dumb terminal takes neither colours nor the control code that clears a line.
  style.terminal = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
  style.colour = style.terminal && !plain;
  return style;
}

void use_parent_console() {}

void leave_console() {}

}  // namespace qfu
