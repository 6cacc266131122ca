#pragma once
// The command line: the program's second front end on the update engine, for scripts,
// production lines and machines without a display. It never starts the toolkit.

#include <string>
#include <vector>

namespace qfu {

// Runs the command that `args` (the words after the program's name, at least one) name and
// returns the exit status: 0 success, 1 failure, 2 a usage error. Ctrl-C ends the process from
// the interrupt watch with 130 instead. Call before any other thread is started.
int run_command_line(const std::vector<std::string>& args);

}  // namespace qfu
