// quorlen-upgrador: upgrades a machine's firmware over its USB serial port.
#include "app/diagnostic_log.h"
#include "app/program_start.h"

int main(int argc, char** argv) {
  qfu::configure_diagnostic_log();
  return qfu::run_program(argc > 0 ? argv[0] : nullptr);
}
