#include "cli/cli_command_line.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

#include "cli/cli_catalogue.h"
#include "cli/cli_console.h"
#include "cli/cli_flash.h"
#include "cli/cli_interrupt.h"
#include "cli/cli_log.h"
#include "cli/cli_options.h"
#include "cli/cli_remote.h"
#include "frontend/text_stream.h"
#include "frontend/version.h"
#include "platform/path_text.h"
#include "platform/program_folder.h"
#include "platform/side_files.h"
#include "platform/trusted_keys.h"
#include "serial/extra_ports.h"
#include "serial/preferred_port.h"

namespace qfu {
namespace {

// A file named on the command line must be there: anything else is for the flow to judge.
void require_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path_from_text(path), ec)) throw UsageError("no such file: " + path);
}

void usage_hint(const UsageError& e) { standard_error_stream().write(usage_hint_line(e.what())); }

// Where the program is and its side files, resolved once at start.
struct Place {
  std::filesystem::path program_folder;
  SideFiles files;
};

// The ports the window's watcher offers: the system's, then the extra ports named for the program.
std::vector<std::string> offered_ports(const Place& place) {
  return make_lister_with_extra_ports(make_system_port_lister(), place.files.extra_ports_conf)->list_ports();
}

// The port named on the command line, else the preferred port when it is offered
// (serial/preferred_port.h), else the first one offered; with none, the sentinel, which the flow
// refuses as the window's does.
std::string chosen_port(const CliOptions& options, const Place& place) {
  if (options.port) return *options.port;
  std::vector<std::string> ports;
  try {
    ports = offered_ports(place);
  } catch (const std::exception& e) {
    spdlog::warn("cannot list serial ports: {}", e.what());
  }
  return ports.empty() ? "Empty" : ports[port_to_choose(ports)];
}

int list_ports(const Place& place, TerminalOutput& messages) {
  try {
    std::string list;
    for (const auto& name : offered_ports(place)) list += name + "\n";
    standard_output_stream().write(list);
    return 0;
  } catch (const std::exception& e) {
    messages.output_to_panel("error", std::string("Cannot list serial ports! Details: ") + e.what() + "\n");
    return 1;
  }
}

int flash(const CliOptions& options, const Place& place, TerminalOutput& messages) {
  require_file(options.file);
  if (options.settings) require_file(*options.settings);
  const SideFiles& files = place.files;
  FlashRequest request;
  request.program_folder = place.program_folder;
  request.firmware_file = options.file;
  request.profile = options.settings ? *options.settings : path_text(files.default_conf);
  request.com = chosen_port(options, place);
  request.firmware_folder = files.firmware_folder;
  request.signature = {load_trusted_keys(files.trusted_keys_folders), options.require_signature};
  spdlog::debug("flash {} on {} with {}", request.firmware_file, request.com, request.profile);
  return run_flash(request, messages);
}

}  // namespace

int run_command_line(const std::vector<std::string>& args) {
  start_interrupt_watch();
  CliOptions options;
  try {
    options = parse_command_line(args);
  } catch (const UsageError& e) {
    usage_hint(e);
    return 2;
  }
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
  Place place;
  place.program_folder = program_folder();
  place.files = side_files(place.program_folder);
  spdlog::debug("program folder {}", path_text(place.program_folder));

  // The engine's relay may write to it after a command has returned: it lives to the end.
  auto* messages = new TerminalOutput(standard_output_stream(), standard_output_style(options.plain));
  keep_log_beside(*messages);
  try {
    switch (options.command) {
      case CliCommand::help:
        standard_output_stream().write(usage_text());
        return 0;
      case CliCommand::version:
        standard_output_stream().write(std::string(kProgramName) + " " + kProgramVersion + "\n");
        return 0;
      case CliCommand::ports:
        return list_ports(place, *messages);
      case CliCommand::flash:
        make_side_folders(place.files);
        return flash(options, place, *messages);
      case CliCommand::catalogue: {
        CatalogueRequest request;
        request.server = options.server;
        request.net_conf = place.files.net_conf;
        return run_catalogue(request, *messages, standard_output_stream());
      }
      case CliCommand::remote: {
        make_side_folders(place.files);
        const SideFiles& files = place.files;
        RemoteRequest request;
        request.program_folder = place.program_folder;
        request.catalogue.server = options.server;
        request.catalogue.net_conf = files.net_conf;
        request.version = options.version;
        request.com = chosen_port(options, place);
        request.firmware_folder = files.firmware_folder;
        request.profile = files.default_conf;
        request.trusted_keys = load_trusted_keys(files.trusted_keys_folders);
        request.use_cache = !options.no_cache;
        return run_remote(request, *messages);
      }
      case CliCommand::window:
        break;
    }
  } catch (const UsageError& e) {
    usage_hint(e);
    return 2;
  }
  return 2;
}

}  // namespace qfu
