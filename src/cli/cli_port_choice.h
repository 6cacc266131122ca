#pragma once
// The ports that flash and remote run on, from --port, --all-ports and --skip-port.
//
// - --port, once: the port it names (serial/port_selector.h: a device name, or a USB adapter by
//   its serial number or its ids).
// - --port more than once: each port named, in that order; one named twice is refused.
// - --all-ports: every port that `ports` lists, in its order, but those --skip-port names; a
//   --skip-port that names no port is refused, so that a mistyped one never lets its board be
//   flashed.
// - none: the preferred port when it is listed (serial/preferred_port.h), else the one port
//   listed. Several ports and no choice among them are refused: a board on a bench is never
//   flashed through a port guessed for it. With none listed, the sentinel no_port_listed, which
//   the flow refuses as the window's does.
//
// A refusal is a PortRefusal (no_match or ambiguous: no such port; usage: a malformed selector)
// or a UsageError.

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "serial/port_lister.h"

namespace qfu {

std::vector<std::string> chosen_ports(const CliOptions& options, PortLister& lister);

}  // namespace qfu
