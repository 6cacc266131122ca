#pragma once
// What the command line's standard output is: a terminal that can take colours and in-place
// rewrites, or anything else (a pipe, a file); and, on Windows, the console that a command's
// output goes to.

#include "cli/terminal_output.h"

namespace qfu {

// The style for standard output; `plain` turns the colours off.
TerminalOutputStyle standard_output_style(bool plain);

// Before a command runs. Windows: a program without a console of its own (the window program
// started with a command, say by a script that names the .exe) attaches to the console of the
// program that started it, when there is one, and writes there whatever standard stream it was
// not handed as a pipe or a file. Nothing anywhere else.
void use_parent_console();

// Before the window opens. Windows: the window program leaves a console that it was started
// with (Wine hands a window program its parent's console), so that closing that console never
// ends the window. Nothing anywhere else.
void leave_console();

}  // namespace qfu
