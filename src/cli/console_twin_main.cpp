// quorlen-upgrador.com, the Windows console twin of the window program quorlen-upgrador.exe: the
// command line, which cmd and PowerShell wait for and whose exit code they report. Given no
// command, it starts the window program beside it and returns at once.
#include <string>
#include <vector>

#include "cli/cli_command_line.h"
#include "cli/cli_console.h"
#include "cli/cli_window_start.h"
#include "frontend/diagnostic_log.h"
#include "platform/end_process.h"
#include "platform/heap_settings.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  qfu::configure_heap();
  const std::vector<std::string> arguments = qfu::program_arguments(argc, argv);
  if (!arguments.empty()) {
    qfu::use_parent_console();
    qfu::configure_diagnostic_log(qfu::diagnostic_log_targets(qfu::ProgramRun::command_line));
    qfu::end_process(qfu::run_command_line(arguments));
  }
  return qfu::start_window_program();
}
