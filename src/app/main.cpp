// quorlen-upgrador: upgrades a machine's firmware over its USB serial port. Without arguments it
// opens the window; with a command it runs on the command line and never starts the toolkit.
#include <string>
#include <vector>

#include "app/cli_command_line.h"
#include "app/diagnostic_log.h"
#include "app/program_start.h"
#include "platform/end_process.h"
#include "platform/heap_settings.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  qfu::configure_heap();
  qfu::configure_diagnostic_log();
  if (argc > 1) qfu::end_process(qfu::run_command_line(qfu::program_arguments(argc, argv)));
  return qfu::run_program(argc > 0 ? argv[0] : nullptr);
}
