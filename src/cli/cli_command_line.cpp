#include "cli/cli_command_line.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/board_record.h"
#include "cli/cli_catalogue.h"
#include "cli/cli_console.h"
#include "cli/cli_exit_status.h"
#include "cli/cli_flash.h"
#include "cli/cli_interrupt.h"
#include "cli/cli_log.h"
#include "cli/cli_options.h"
#include "cli/cli_port_choice.h"
#include "cli/cli_port_runs.h"
#include "cli/cli_remote.h"
#include "cli/json_lines.h"
#include "frontend/text_stream.h"
#include "frontend/version.h"
#include "engine/firmware_folder_lock.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/program_folder.h"
#include "platform/side_files.h"
#include "platform/trusted_keys.h"
#include "serial/extra_ports.h"
#include "serial/port_info.h"
#include "serial/port_selector.h"

namespace qfu {
namespace {

// A file named on the command line must be there: anything else is for the flow to judge.
void require_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path_from_text(path), ec)) throw UsageError("no such file: " + path);
}

void usage_hint(const UsageError& e) { standard_error_stream().write(usage_hint_line(e.what())); }

std::string names_of(const std::vector<std::string>& ports) {
  std::string names;
  for (const auto& name : ports) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// Nothing is shown: with --json, standard output carries the JSON lines alone.
class NoTextStream final : public TextStream {
 public:
  void write(std::string_view) override {}
};

// Where a command's output goes: the text (to standard output, or nowhere with --json) and the
// JSON lines (with --json or --log).
struct Display {
  TerminalOutput* messages = nullptr;  // the command's own output
  TextStream* text = nullptr;          // where the text of each port's run goes
  JsonLineWriter* json = nullptr;      // none: no JSON lines
  std::shared_ptr<RecordContext> records;  // with JSON lines: what each port's record shares

  // Every event and message of `output` becomes a JSON line for `port` ("": none).
  void tap(TerminalOutput& output, const std::string& port) const {
    if (!json) return;
    JsonLineWriter* writer = json;
    // A port's run ends with its record (board_record.h); the command's own lines have none.
    std::shared_ptr<BoardRecord> record;
    if (!port.empty() && records) record = std::make_shared<BoardRecord>(records, port);
    output.set_taps([writer, port, record](const RunEvent& event) {
                      writer->write(port, run_event_json(event));
                      if (record)
                        if (auto line = record->hear(event)) writer->write(port, *line);
                    },
                    [writer, port](const std::string& level, const std::string& text) {
                      writer->write(port, {{"event", "message"}, {"level", level}, {"text", text}});
                    });
  }
  PortOutputs port_outputs() const {
    Display display = *this;
    return {text, [display](const std::string& port, TerminalOutput& output) { display.tap(output, port); }};
  }
};

// Where the program is and its side files, resolved once at start.
struct Place {
  std::filesystem::path program_folder;
  SideFiles files;
};

// The ports the window's watcher offers: the system's, then the extra ports named for the program.
std::unique_ptr<PortLister> offered_port_lister(const Place& place) {
  return make_lister_with_extra_ports(make_system_port_lister(), place.files.extra_ports_conf);
}

// What the system tells of the ports listed now; nothing when they cannot be listed.
std::vector<PortInfo> listed_port_infos(const Place& place) {
  try {
    return offered_port_lister(place)->list_port_infos();
  } catch (const std::exception& e) {
    spdlog::debug("cannot list serial ports: {}", e.what());
    return {};
  }
}

int list_ports(const CliOptions& options, const Place& place, TerminalOutput& messages) {
  try {
    std::string list;
    auto lister = offered_port_lister(place);
    if (options.long_listing)
      for (const auto& port : lister->list_port_infos()) list += port_info_line(port) + "\n";
    else
      for (const auto& name : lister->list_ports()) list += name + "\n";
    standard_output_stream().write(list);
    return 0;
  } catch (const std::exception& e) {
    messages.output_to_panel("error", std::string("Cannot list serial ports! Details: ") + e.what() + "\n");
    return 1;
  }
}

int flash(const CliOptions& options, const Place& place, const Display& display) {
  TerminalOutput& messages = *display.messages;
  require_file(options.file);
  if (options.settings) require_file(*options.settings);
  const SideFiles& files = place.files;
  FlashRequest request;
  request.program_folder = place.program_folder;
  request.firmware_file = options.file;
  request.profile = options.settings ? *options.settings : path_text(files.default_conf);
  const auto ports = chosen_ports(options, *offered_port_lister(place));
  if (display.records) display.records->set_firmware_file(options.file);
  request.com = ports.front();
  request.firmware_folder = files.firmware_folder;
  request.signature = {load_trusted_keys(files.trusted_keys_folders), options.require_signature};
  spdlog::debug("flash {} on {} with {}", request.firmware_file, names_of(ports), request.profile);
  if (ports.size() == 1) {
    display.tap(messages, ports.front());
    return run_flash(request, messages);
  }

  // The file is read under the Firmware folder's lock for every port's run at once.
  FolderLock folder_lock;
  try {
    folder_lock = lock_for_local_file(messages, request.firmware_file, request.firmware_folder);
  } catch (const Failure& e) {
    const RunVerdict verdict = local_lock_verdict(e.what());
    messages.on_run_event(verdict);
    return exit_status_of(verdict);
  }
  request.firmware_folder.clear();
  return run_on_ports(
      ports,
      [&](const std::string& port, TerminalOutput& output) {
        FlashRequest own = request;
        own.com = port;
        return flash_body(own, output);
      },
      display.port_outputs(), messages);
}

}  // namespace

int run_command_line(const std::vector<std::string>& args) {
  start_interrupt_watch();
  CliOptions options;
  try {
    options = parse_command_line(args);
  } catch (const UsageError& e) {
    usage_hint(e);
    return exit_usage;
  }
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
  Place place;
  place.program_folder = program_folder();
  place.files = side_files(place.program_folder);
  spdlog::debug("program folder {}", path_text(place.program_folder));

  // The engine's relay may write to it after a command has returned: it lives to the end.
  Display display;
  display.text = &standard_output_stream();
  if (options.json) display.text = new NoTextStream;
  if (options.json || options.log) {
    try {
      display.json = new JsonLineWriter(options.json ? &standard_output_stream() : nullptr,
                                        options.log ? std::optional(path_from_text(*options.log)) : std::nullopt);
    } catch (const Failure& e) {
      usage_hint(UsageError(e.what()));
      return exit_usage;
    }
  }
  auto* messages = new TerminalOutput(*display.text, standard_output_style(options.plain));
  display.messages = messages;
  if (display.json) display.records = std::make_shared<RecordContext>(listed_port_infos(place));
  display.tap(*messages, "");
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
        return list_ports(options, place, *messages);
      case CliCommand::flash:
        make_side_folders(place.files);
        return flash(options, place, display);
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
        request.ports = chosen_ports(options, *offered_port_lister(place));
        request.firmware_folder = files.firmware_folder;
        request.profile = files.default_conf;
        request.trusted_keys = load_trusted_keys(files.trusted_keys_folders);
        request.use_cache = !options.no_cache;
        request.port_outputs = display.port_outputs();
        if (auto records = display.records) {
          request.version_found = [records](const std::string& name) { records->set_version(name); };
          request.flashing = [records](const std::string& file) { records->set_firmware_file(file); };
        }
        if (request.ports.size() == 1) display.tap(*messages, request.ports.front());
        return run_remote(request, *messages);
      }
      case CliCommand::window:
        break;
    }
  } catch (const UsageError& e) {
    usage_hint(e);
    return exit_usage;
  } catch (const PortRefusal& e) {
    // A malformed selector is a wrong command line; one that names no port, or several, is told
    // as the run's own failures are.
    if (e.kind() == PortRefusalKind::usage)
      standard_error_stream().write(usage_hint_line(e.what()));
    else
      messages->output_to_panel("error", std::string(e.what()) + "\n");
    return exit_status_of(e.kind());
  }
  return exit_usage;
}

}  // namespace qfu
