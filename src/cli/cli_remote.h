#pragma once
// remote: the window's "Upgrade from remote" from the command line. The catalogue is asked once
// (as catalogue does), the version is picked by its index or its name, and the engine's remote
// upgrade job downloads, unpacks and flashes it on the calling thread, reporting to the terminal
// output, which shows the window's lines (a Firmware folder other than the running program's own
// is named by its full path). Judged and interrupted as flash is (cli_flash.h).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_catalogue.h"
#include "cli/cli_port_runs.h"
#include "cli/terminal_output.h"
#include "platform/minisign.h"

namespace qfu {

struct RemoteRequest {
  std::filesystem::path program_folder;   // whose avrdude a HEX image is flashed with
  CatalogueRequest catalogue;             // which news server
  std::string version;                    // an index of the catalogue, or a version's name
  // The ports, at least one; a single one may be the sentinel no_port_listed. With several, the
  // archive is downloaded, checked and unpacked once, and its image flashed to every port at once
  // (cli_port_runs.h) while the Firmware folder's lock is held.
  std::vector<std::string> ports;
  std::filesystem::path firmware_folder;  // holds origin/ and extract/
  std::filesystem::path profile;          // the serial settings file
  TrustedKeys trusted_keys;               // none: the archive is not checked for a signature
  bool use_cache = true;                  // the archive cache below the firmware folder
  PortOutputs port_outputs;               // with several ports: where each port's lines go
  // Told the name of the version once it is found, and the unpacked file just before it is flashed.
  std::function<void(const std::string& name)> version_found;
  std::function<void(const std::string& file)> flashing;
};

// The index of the version that `version` names in `firmwares`: a whole number below its size
// is an index, anything else the name of the first entry of that name. Nothing when none fits.
std::optional<std::size_t> find_version(const Json& firmwares, const std::string& version);

// The exit status of the run's verdict (cli_exit_status.h): for a download, unpacking or signature
// refused, or an archive with nothing to flash, which its "Nothing was flashed: ..." line says, 6;
// 1 when the catalogue cannot be had or the version is not offered.
int run_remote(const RemoteRequest& request, TerminalOutput& output);

}  // namespace qfu
