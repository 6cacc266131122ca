#include "cli/cli_remote.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "cli/cli_flash.h"
#include "frontend/remote_upgrade_job.h"
#include "platform/path_text.h"

namespace qfu {

std::optional<std::size_t> find_version(const FirmwareList& firmwares, const std::string& version) {
  if (!firmwares.is_array()) return std::nullopt;
  const bool number = !version.empty() && version.size() < 10 &&
                      std::all_of(version.begin(), version.end(), [](unsigned char c) { return std::isdigit(c); });
  if (number && std::stoul(version) < firmwares.size()) return std::stoul(version);
  for (std::size_t index = 0; index < firmwares.size(); ++index) {
    const Json entry = firmwares[index];
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name != entry.end() && name->is_string() && name->get<std::string>() == version) return index;
  }
  return std::nullopt;
}

int run_remote(const RemoteRequest& request, TerminalOutput& output) {
  std::shared_ptr<const FirmwareList> firmwares;
  try {
    firmwares = std::make_shared<const FirmwareList>(fetch_catalogue(request.catalogue));
  } catch (const CatalogueFailure& failure) {
    output.output_to_panel("error", std::string(failure.what()) + "\n");
    return 1;
  }
  const auto index = find_version(*firmwares, request.version);
  if (!index) {
    output.output_to_panel("error", "The news server offers no firmware version '" + request.version + "'!\n");
    return 1;
  }
  spdlog::debug("remote upgrade of version {} on {} with {}", *index, request.com, path_text(request.profile));

  const int status = run_upgrade(
      [&](const auto& adopt) {
        RemoteUpgradeJob job;
        job.firmware_folder = request.firmware_folder;
        job.program_folder = request.program_folder;
        job.updator.avrdude_folder = request.program_folder;
        job.local_flash = "\"quorlen-upgrador flash\"";
        job.profile = request.profile;
        job.trusted_keys = request.trusted_keys;
        job.use_cache = request.use_cache;
        job.firmware_list = [&] { return firmwares; };
        job.port = [&] { return request.com; };
        job.target_found = [](const std::string& name) { spdlog::debug("target member {}", name); };
        job.updator_made = adopt;
        job.flashing = [](const std::string& file) { spdlog::debug("flashing {}", file); };
        // An archive with nothing to flash ends with the job's own failed verdict.
        run_remote_upgrade(output, job, *index);
      },
      output);
  return status;
}

}  // namespace qfu
