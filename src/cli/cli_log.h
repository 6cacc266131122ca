#pragma once
// The diagnostic log of the command line: standard error, as in the window, but a log line never
// lands inside the open progress line when both outputs share a terminal.

#include "cli/terminal_output.h"

namespace qfu {

// Makes every sink of the diagnostic log end `output`'s open line before it writes. Call once,
// before any other thread logs.
void keep_log_beside(TerminalOutput& output);

}  // namespace qfu
