#pragma once
// The command line's exit status, by what ended the command. A script on a production line acts
// on it: it tells a board that failed from a port that is missing or held by another program,
// from a file or archive that never reached the machine.
//
//   0    the upgrade ended with its success line
//   1    an upgrade failed (a transfer, the machine, avrdude, a port that failed while in use)
//   2    the command line is wrong
//   3    no such port: the port is not there, none is listed, or a selector matched none or several
//   4    the port is in use by another program
//   5    the image was refused before the machine was touched
//   6    the download, the unpacking or the signature was refused
//   130  interrupted (Ctrl-C), 143 a termination request

#include "engine/run_event.h"
#include "serial/port_selector.h"

namespace qfu {

inline constexpr int exit_success = 0;
inline constexpr int exit_upgrade_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_no_such_port = 3;
inline constexpr int exit_port_in_use = 4;
inline constexpr int exit_image_refused = 5;
inline constexpr int exit_download_refused = 6;
inline constexpr int exit_interrupted = 130;
inline constexpr int exit_terminated = 143;

// The status of a run that ended with `verdict`. `port_missing`: the run had no port to open (none
// was listed), which its failure tells as a failure of the port.
int exit_status_of(const RunVerdict& verdict, bool port_missing = false);

// The status of a --port selector that was refused.
int exit_status_of(PortRefusalKind kind);

// The cause's name, as the JSON lines and the summary of several ports give it: "refused_image",
// "port", "boot_loader_silent", "transfer_refused", "avrdude_exit", "interrupted", "download",
// "unpack", "signature".
const char* failure_cause_name(FailureCause cause);

}  // namespace qfu
