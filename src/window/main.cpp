// quorlen-upgrador: upgrades a machine's firmware over its USB serial port. Without arguments it
// opens the window; with a command it runs on the command line and never starts the toolkit.
//
// On Windows this is quorlen-upgrador.exe, the window program, which never comes with a console;
// the command line's own program is its console twin quorlen-upgrador.com
// (src/cli/console_twin_main.cpp).
#include <string>
#include <vector>

#include "cli/cli_command_line.h"
#include "cli/cli_console.h"
#include "frontend/diagnostic_log.h"
#include "platform/end_process.h"
#include "platform/heap_settings.h"
#include "platform/program_arguments.h"
#include "window/program_start.h"

int main(int argc, char** argv) {
  qfu::configure_heap();
  const std::vector<std::string> arguments = qfu::program_arguments(argc, argv);
  if (!arguments.empty()) {
    qfu::use_parent_console();
    qfu::configure_diagnostic_log(qfu::diagnostic_log_targets(qfu::ProgramRun::command_line));
    qfu::end_process(qfu::run_command_line(arguments));
  }
  qfu::leave_console();
  qfu::configure_diagnostic_log(qfu::diagnostic_log_targets(qfu::ProgramRun::window));
  return qfu::run_program(argc > 0 ? argv[0] : nullptr);
}
