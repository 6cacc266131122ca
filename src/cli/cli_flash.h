#pragma once
// flash: the local upgrade of one firmware file from the command line, the window's "Upgrade
// from local" without the window. The update engine runs on the calling thread and reports to the
// terminal output; the run's outcome is its verdict (engine/run_event.h), never a text.
//
// Ctrl-C stops a binary transfer at its next block: a mainboard transfer is cancelled with two
// CAN bytes, so that the boot loader gives the image up, and the port is closed. When no block
// comes soon (a machine that does not answer, one of the flows' fixed waits), the port is closed
// at once; the run opens it no more. A running avrdude is ended. The process ends with 130 (143
// for a termination request) only once the port is closed, its locks released and avrdude gone,
// so that the next run finds the port free; each of these waits is bounded.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_output.h"
#include "engine/firmware_updator.h"
#include "engine/local_signature.h"

namespace qfu {

struct FlashRequest {
  std::filesystem::path program_folder;  // whose avrdude a HEX image is flashed with
  std::string profile;        // the serial settings file
  std::string com;            // the port, or the sentinel "Empty" when there is none
  std::string firmware_file;  // as given
  // A file inside this folder is read under its lock (engine/firmware_folder_lock.h); empty: none.
  std::filesystem::path firmware_folder;
  // How the file's signature is checked (engine/local_signature.h).
  LocalSignaturePolicy signature;
};

// The port of a run when no port is listed: the flow refuses it as the window's does.
inline constexpr const char* no_port_listed = "Empty";

// The exit status of the run's verdict (cli_exit_status.h): 0 when it is success (for a HEX image:
// avrdude exited with 0 and each of its lines was shown), 1 when none came. Takes over the
// interrupt handler for the run.
int run_flash(const FlashRequest& request, TerminalOutput& output);

// What an upgrade run does on the calling thread, reporting to the `output` given to run_upgrade;
// each updator it makes goes to `adopt` first, so that an interrupt reaches its port. The run is
// judged as flash's is, by the first verdict it reports; `port_missing`: the run has no port.
using UpgradeBody = std::function<void(const std::function<void(std::shared_ptr<FirmwareUpdator>)>& adopt)>;
int run_upgrade(const UpgradeBody& body, TerminalOutput& output, bool port_missing = false);

// The body of flash's run of `request`, reporting to `output`.
UpgradeBody flash_body(const FlashRequest& request, TerminalOutput& output);

// One run among several that run at once, each on a port of its own.
struct PortUpgrade {
  UpgradeBody body;
  TerminalOutput* output = nullptr;  // the run's own
  bool port_missing = false;
};
// How one of them ended: its exit status as run_upgrade's, and its verdict when one came.
struct UpgradeOutcome {
  int status = 1;
  std::optional<RunVerdict> verdict;
};
// Runs each upgrade on a thread of its own, all at once, and returns once every one has ended,
// with their outcomes in the order given: one run's failure or hang neither stops nor slows the
// others. An interrupt stops every run as it stops one, each at once, and ends the process once
// every port is released and avrdude is gone.
std::vector<UpgradeOutcome> run_upgrades(const std::vector<PortUpgrade>& upgrades);

}  // namespace qfu
