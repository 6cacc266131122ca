#pragma once
// What the command line's standard output is: a terminal that can take colours and in-place
// rewrites, or anything else (a pipe, a file).

#include "app/terminal_output.h"

namespace qfu {

// The style for standard output; `plain` turns the colours off.
TerminalOutputStyle standard_output_style(bool plain);

}  // namespace qfu
