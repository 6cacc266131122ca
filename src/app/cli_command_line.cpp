#include "app/cli_command_line.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/cli_catalogue.h"
#include "app/cli_console.h"
#include "app/cli_flash.h"
#include "app/cli_interrupt.h"
#include "app/cli_log.h"
#include "app/cli_options.h"
#include "app/version.h"
#include "platform/program_folder.h"
#include "serial/port_lister.h"

namespace qfu {
namespace {

// A file named on the command line must be there: anything else is for the flow to judge.
void require_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw UsageError("no such file: " + path);
}

int list_ports(TerminalOutput& messages) {
  try {
    for (const auto& name : make_system_port_lister()->list_ports()) std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    messages.output_to_panel("error", std::string("Cannot list serial ports! Details: ") + e.what() + "\n");
    return 1;
  }
}

int flash(const CliOptions& options, TerminalOutput& messages) {
  require_file(options.file);
  if (options.settings) require_file(*options.settings);
  FlashRequest request;
  request.firmware_file = options.file;
  request.profile = options.settings ? *options.settings : (program_folder() / "default.conf").string();
  if (options.port) {
    request.com = *options.port;
  } else {
    std::vector<std::string> ports;
    try {
      ports = make_system_port_lister()->list_ports();
    } catch (const std::exception& e) {
      spdlog::warn("cannot list serial ports: {}", e.what());
    }
    // With no port, the flow refuses the sentinel as the window's does.
    request.com = ports.empty() ? "Empty" : ports.front();
  }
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
    std::fputs(usage_hint_line(e.what()).c_str(), stderr);
    return 2;
  }
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
  spdlog::debug("program folder {}", program_folder().string());

  // The engine's relay may write to it after a command has returned: it lives to the end.
  auto* messages = new TerminalOutput(stdout, standard_output_style(options.plain));
  keep_log_beside(*messages);
  try {
    switch (options.command) {
      case CliCommand::help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
      case CliCommand::version:
        std::printf("%s %s\n", kProgramName, kProgramVersion);
        return 0;
      case CliCommand::ports:
        return list_ports(*messages);
      case CliCommand::flash:
        return flash(options, *messages);
      case CliCommand::catalogue: {
        CatalogueRequest request;
        request.server = options.server;
        request.net_conf = (program_folder() / "net.conf").string();
        return run_catalogue(request, *messages, stdout);
      }
      case CliCommand::window:
        break;
    }
  } catch (const UsageError& e) {
    std::fputs(usage_hint_line(e.what()).c_str(), stderr);
    return 2;
  }
  return 2;
}

}  // namespace qfu
