#pragma once
// Several ports at once (flash or remote with --port given more than once, or --all-ports): each
// port runs an independent run of its own, on its own thread with its own updator
// (cli_flash.h: run_upgrades), its lines led by "[PORT] " and never rewritten in place (a
// progress line per tenth, as in a pipe), so that the ports' lines can be told apart on one
// output. At the end, a line per port says how its run ended:
//   ✔ /dev/ttyUSB0 upgraded
//   ✘ /dev/ttyUSB1 failed (exit status 1, boot_loader_silent): Upgrading failed! Detail: ...
// The exit status is 0 when every port succeeded, else the first failing port's, in the order
// the ports were given.

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_flash.h"
#include "cli/terminal_output.h"
#include "frontend/text_stream.h"

namespace qfu {

// The body of one port's run, reporting to `output`.
using PortBodyMaker = std::function<UpgradeBody(const std::string& port, TerminalOutput& output)>;

// Where the ports' lines go: each port's lines, led by the port, to `out`; `prepare` is given each
// port's output before its run starts (empty: nothing to do).
struct PortOutputs {
  TextStream* out = nullptr;
  std::function<void(const std::string& port, TerminalOutput& output)> prepare;
};

// Runs `make_body` on every port at once, writes the summary to `summary` and returns the status.
int run_on_ports(const std::vector<std::string>& ports, const PortBodyMaker& make_body, const PortOutputs& outputs,
                 TerminalOutput& summary);

// The line of the summary for one port's outcome, without the level's symbol.
std::string port_outcome_line(const std::string& port, const UpgradeOutcome& outcome);

}  // namespace qfu
