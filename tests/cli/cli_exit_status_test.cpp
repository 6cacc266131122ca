// The command line's exit status by what ended the run: one row per cause, and the port's
// problems that tell a missing or busy port from a failed one.
#include <gtest/gtest.h>

#include "cli/cli_exit_status.h"

namespace qfu {
namespace {

RunVerdict failed_port(PortOpenProblem problem) {
  RunVerdict verdict = RunVerdict::failed(FailureCause::port, "cannot open serial port");
  verdict.failure->port_problem = problem;
  return verdict;
}

TEST(CliExitStatus, EachCauseHasItsStatus) {
  struct Case {
    const char* name;
    RunVerdict verdict;
    bool port_missing;
    int status;
  } cases[] = {
      {"success", RunVerdict::success(), false, 0},
      {"refused image", RunVerdict::failed(FailureCause::refused_image, "x"), false, 5},
      {"port failed in use", RunVerdict::failed(FailureCause::port, "x"), false, 1},
      {"port missing", failed_port(PortOpenProblem::missing), false, 3},
      {"port busy", failed_port(PortOpenProblem::busy), false, 4},
      {"port not permitted", failed_port(PortOpenProblem::permission), false, 1},
      {"no port listed", RunVerdict::failed(FailureCause::port, "no port detected!"), true, 3},
      {"boot loader silent", RunVerdict::failed(FailureCause::boot_loader_silent, "x"), false, 1},
      {"transfer refused", RunVerdict::failed(FailureCause::transfer_refused, "x"), false, 1},
      {"avrdude", RunVerdict::failed(FailureCause::avrdude_exit, "x"), false, 1},
      {"interrupted", RunVerdict::failed(FailureCause::interrupted, "x"), false, 130},
      {"download", RunVerdict::failed(FailureCause::download, "x"), false, 6},
      {"unpack", RunVerdict::failed(FailureCause::unpack, "x"), false, 6},
      {"signature", RunVerdict::failed(FailureCause::signature, "x"), false, 6},
      // Only a failure of the port is about the port.
      {"refused image without a port", RunVerdict::failed(FailureCause::refused_image, "x"), true, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_of(c.verdict, c.port_missing), c.status) << c.name;
}

TEST(CliExitStatus, ARefusedSelectorIsAUsageErrorOrNoSuchPort) {
  EXPECT_EQ(exit_status_of(PortRefusalKind::usage), 2);
  EXPECT_EQ(exit_status_of(PortRefusalKind::no_match), 3);
  EXPECT_EQ(exit_status_of(PortRefusalKind::ambiguous), 3);
}

}  // namespace
}  // namespace qfu
