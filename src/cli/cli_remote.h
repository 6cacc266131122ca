#pragma once
// remote: the window's "Upgrade from remote" from the command line. The catalogue is asked once
// (as catalogue does), the version is picked by its index or its name, and the engine's remote
// upgrade job downloads, unpacks and flashes it on the calling thread, reporting to the terminal
// output, which shows the window's lines (a Firmware folder other than the running program's own
// is named by its full path). Judged and interrupted as flash is (cli_flash.h).

#include <filesystem>
#include <string>

#include "cli/cli_catalogue.h"
#include "cli/terminal_output.h"
#include "platform/minisign.h"

namespace qfu {

struct RemoteRequest {
  std::filesystem::path program_folder;   // whose avrdude a HEX image is flashed with
  CatalogueRequest catalogue;             // which news server
  std::string version;                    // an index of the catalogue, or a version's name
  std::string com;                        // the port, or the sentinel "Empty"
  std::filesystem::path firmware_folder;  // holds origin/ and extract/
  std::filesystem::path profile;          // the serial settings file
  TrustedKeys trusted_keys;               // none: the archive is not checked for a signature
  bool use_cache = true;                  // the archive cache below the firmware folder
};

// The index of the version that `version` names in `firmwares`: a whole number below its size
// is an index, anything else the name of the first entry of that name. Nothing when none fits.
std::optional<std::size_t> find_version(const Json& firmwares, const std::string& version);

// 0 when the flashed firmware's run ended with a success verdict, 1 otherwise (also when the
// catalogue cannot be had, the version is not offered or its archive holds nothing to flash, which
// its "Nothing was flashed: ..." line says).
int run_remote(const RemoteRequest& request, TerminalOutput& output);

}  // namespace qfu
