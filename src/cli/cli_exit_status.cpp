#include "cli/cli_exit_status.h"

namespace qfu {

int exit_status_of(const RunVerdict& verdict, bool port_missing) {
  if (verdict.succeeded()) return exit_success;
  const RunFailure& failure = *verdict.failure;
  switch (failure.cause) {
    case FailureCause::refused_image:
      return exit_image_refused;
    case FailureCause::port:
      if (port_missing) return exit_no_such_port;
      switch (failure.port_problem) {
        case PortOpenProblem::missing:
          return exit_no_such_port;
        case PortOpenProblem::busy:
          return exit_port_in_use;
        case PortOpenProblem::permission:
        case PortOpenProblem::other:
          break;
      }
      return exit_upgrade_failed;
    case FailureCause::boot_loader_silent:
    case FailureCause::transfer_refused:
    case FailureCause::avrdude_exit:
      return exit_upgrade_failed;
    case FailureCause::interrupted:
      return exit_interrupted;
    case FailureCause::download:
    case FailureCause::unpack:
    case FailureCause::signature:
      return exit_download_refused;
  }
  return exit_upgrade_failed;
}

int exit_status_of(PortRefusalKind kind) {
  switch (kind) {
    case PortRefusalKind::usage:
      return exit_usage;
    case PortRefusalKind::no_match:
    case PortRefusalKind::ambiguous:
      return exit_no_such_port;
  }
  return exit_no_such_port;
}

const char* failure_cause_name(FailureCause cause) {
  switch (cause) {
    case FailureCause::refused_image:
      return "refused_image";
    case FailureCause::port:
      return "port";
    case FailureCause::boot_loader_silent:
      return "boot_loader_silent";
    case FailureCause::transfer_refused:
      return "transfer_refused";
    case FailureCause::avrdude_exit:
      return "avrdude_exit";
    case FailureCause::interrupted:
      return "interrupted";
    case FailureCause::download:
      return "download";
    case FailureCause::unpack:
      return "unpack";
    case FailureCause::signature:
      return "signature";
  }
  return "unknown";
}

}  // namespace qfu
