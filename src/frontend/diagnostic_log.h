#pragma once
// The diagnostic log: spdlog's default logger, every level from debug up (the command line lowers
// it to warnings unless --verbose), on standard error as "HH:MM:SS level message" and, where the
// program has no console to show it, in a file of the user's as "YYYY-MM-DD HH:MM:SS.mmm [pid]
// level message" (app/diagnostic_log_file.h).

#include <filesystem>

namespace qfu {

struct DiagnosticLogTargets {
  bool standard_error = true;
  std::filesystem::path file;  // empty: none
};

enum class ProgramRun { window, command_line };

// Where this run's log goes. POSIX: standard error, always. Windows: a command's log goes to
// standard error when there is one (a console, a pipe, a file), else to the file; the window's
// goes to the file, and to standard error too when the program was handed a pipe or a file there
// (never to a console). The file is quorlen-upgrador.log in the user's data folder
// (%LOCALAPPDATA%\quorlen-upgrador).
DiagnosticLogTargets diagnostic_log_targets(ProgramRun run);

// Makes the default logger write to `targets`; a file that cannot be opened is left out.
void configure_diagnostic_log(const DiagnosticLogTargets& targets);

}  // namespace qfu
