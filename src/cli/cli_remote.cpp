#include "cli/cli_remote.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "cli/cli_exit_status.h"
#include "cli/cli_flash.h"
#include "cli/cli_port_runs.h"
#include "frontend/text_stream.h"
#include "engine/firmware_classifier.h"
#include "frontend/remote_upgrade_job.h"
#include "platform/path_text.h"

namespace qfu {
namespace {

// Ends a remote job once its image has been flashed to every port, before it flashes it itself.
struct FlashedOnEveryPort {};

RemoteUpgradeJob remote_job(const RemoteRequest& request, const std::shared_ptr<const FirmwareList>& firmwares) {
  RemoteUpgradeJob job;
  job.firmware_folder = request.firmware_folder;
  job.program_folder = request.program_folder;
  job.updator.avrdude_folder = request.program_folder;
  job.local_flash = "\"quorlen-upgrador flash\"";
  job.profile = request.profile;
  job.trusted_keys = request.trusted_keys;
  job.use_cache = request.use_cache;
  job.firmware_list = [firmwares] { return firmwares; };
  job.target_found = [](const std::string& name) { spdlog::debug("target member {}", name); };
  return job;
}

// The download, its check and the unpacking run once, as for one port, reporting to `output`;
// then, while the job holds the Firmware folder, every port flashes the unpacked image at once,
// judged as the job judges it (by where it lies in the extraction folder).
int run_remote_on_ports(const RemoteRequest& request, const FirmwareList& firmwares, std::size_t index,
                        TerminalOutput& output) {
  spdlog::debug("remote upgrade of version {} on {} ports with {}", index, request.ports.size(),
                path_text(request.profile));
  std::optional<RunVerdict> verdict;
  output.set_listener([&](const RunEvent& event) {
    if (const auto* told = std::get_if<RunVerdict>(&event); told && !verdict) verdict = *told;
  });
  std::optional<int> status;
  RemoteUpgradeJob job = remote_job(request, std::make_shared<const FirmwareList>(firmwares));
  job.flashing = [&](const std::string& file) {
    if (request.flashing) request.flashing(file);
    const auto extract_folder = std::filesystem::absolute(request.firmware_folder / "extract");
    const auto member = std::filesystem::path(file).lexically_relative(extract_folder).generic_string();
    const FirmwareKind kind = classify_firmware(member);
    status = run_on_ports(
        request.ports,
        [&, kind, file](const std::string& port, TerminalOutput& port_output) -> UpgradeBody {
          return [&request, &port_output, kind, file, port](const auto& adopt) {
            UpdatorOptions options;
            options.avrdude_folder = request.program_folder;
            auto updator = std::make_shared<FirmwareUpdator>(port_output, options);
            adopt(updator);
            updator->update_firmware_as(kind, path_text(request.profile), port, file);
            updator->wait_for_run_end();
          };
        },
        request.port_outputs, output);
    throw FlashedOnEveryPort{};
  };
  try {
    run_remote_upgrade(output, job, index);
  } catch (const FlashedOnEveryPort&) {
  }
  output.set_listener({});
  output.finish();
  if (status) return *status;
  return verdict ? exit_status_of(*verdict) : exit_upgrade_failed;
}

}  // namespace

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
  if (request.version_found) {
    const Json entry = (*firmwares)[*index];
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
      request.version_found(entry["name"].get<std::string>());
  }
  if (request.ports.size() > 1) return run_remote_on_ports(request, *firmwares, *index, output);
  const std::string com = request.ports.front();
  spdlog::debug("remote upgrade of version {} on {} with {}", *index, com, path_text(request.profile));

  const int status = run_upgrade(
      [&](const auto& adopt) {
        RemoteUpgradeJob job = remote_job(request, firmwares);
        job.port = [&] { return com; };
        job.updator_made = adopt;
        job.flashing = [&](const std::string& file) {
          spdlog::debug("flashing {}", file);
          if (request.flashing) request.flashing(file);
        };
        // An archive with nothing to flash ends with the job's own failed verdict.
        run_remote_upgrade(output, job, *index);
      },
      output, com == no_port_listed);
  return status;
}

}  // namespace qfu
