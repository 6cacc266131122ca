// quorlen-upgrador: upgrades a machine's firmware over its USB serial port. Without arguments it
// opens the window; with a command it runs on the command line and never starts the toolkit.
//
// On Windows this is compiled twice (src/app/CMakeLists.txt): quorlen-upgrador.exe, the window
// program, which never comes with a console, and its console twin quorlen-upgrador.com
// (QFU_CONSOLE_TWIN), the command line's, which starts the window program when it is given no
// command.
#include <string>
#include <vector>

#include "app/cli_command_line.h"
#include "app/cli_console.h"
#include "app/diagnostic_log.h"
#include "platform/end_process.h"
#include "platform/heap_settings.h"
#include "platform/program_arguments.h"
#ifdef QFU_CONSOLE_TWIN
#include "app/cli_window_start.h"
#else
#include "app/program_start.h"
#endif

int main(int argc, char** argv) {
  qfu::configure_heap();
  const std::vector<std::string> arguments = qfu::program_arguments(argc, argv);
  if (!arguments.empty()) {
    qfu::use_parent_console();
    qfu::configure_diagnostic_log(qfu::diagnostic_log_targets(qfu::ProgramRun::command_line));
    qfu::end_process(qfu::run_command_line(arguments));
  }
#ifdef QFU_CONSOLE_TWIN
  return qfu::start_window_program();
#else
  qfu::leave_console();
  qfu::configure_diagnostic_log(qfu::diagnostic_log_targets(qfu::ProgramRun::window));
  return qfu::run_program(argc > 0 ? argv[0] : nullptr);
#endif
}
