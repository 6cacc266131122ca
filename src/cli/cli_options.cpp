#include "cli/cli_options.h"

#include <algorithm>
#include <map>

#include "frontend/version.h"

namespace qfu {
namespace {

// The options that stand alone, by the command that takes them.
const std::map<CliCommand, std::vector<std::string>>& flag_options() {
  static const std::map<CliCommand, std::vector<std::string>> options{
      {CliCommand::ports, {"--long"}},
      {CliCommand::flash, {"--require-signature", "--all-ports", "--json"}},
      {CliCommand::remote, {"--all-ports", "--json", "--no-cache"}},
  };
  return options;
}

// The options each command takes a value for, by their long name.
const std::map<CliCommand, std::vector<std::string>>& value_options() {
  static const std::map<CliCommand, std::vector<std::string>> options{
      {CliCommand::ports, {}},
      {CliCommand::flash, {"--port", "--skip-port", "--settings", "--log"}},
      {CliCommand::catalogue, {"--server"}},
      {CliCommand::remote, {"--port", "--skip-port", "--server", "--log"}},
  };
  return options;
}

std::optional<CliCommand> command_named(const std::string& word) {
  if (word == "ports") return CliCommand::ports;
  if (word == "flash") return CliCommand::flash;
  if (word == "catalogue") return CliCommand::catalogue;
  if (word == "remote") return CliCommand::remote;
  return std::nullopt;
}

const char* command_word(CliCommand command) {
  switch (command) {
    case CliCommand::ports:
      return "ports";
    case CliCommand::flash:
      return "flash";
    case CliCommand::catalogue:
      return "catalogue";
    case CliCommand::remote:
      return "remote";
    default:
      return "";
  }
}

void set_value(CliOptions& options, const std::string& name, const std::string& value) {
  if (value.empty()) throw UsageError("option " + name + " needs a value");
  if (name == "--port")
    options.ports.push_back(value);
  else if (name == "--skip-port")
    options.skip_ports.push_back(value);
  else if (name == "--settings")
    options.settings = value;
  else if (name == "--server")
    options.server = value;
  else if (name == "--log")
    options.log = value;
}

}  // namespace

CliOptions parse_command_line(const std::vector<std::string>& args) {
  CliOptions options;
  if (args.empty()) return options;

  const auto options_end = std::find(args.begin(), args.end(), "--");
  for (auto it = args.begin(); it != options_end; ++it) {
    if (*it == "--help" || *it == "-h") {
      options.command = CliCommand::help;
      return options;
    }
  }
  for (auto it = args.begin(); it != options_end; ++it) {
    if (*it == "--version" || *it == "-V") {
      options.command = CliCommand::version;
      return options;
    }
  }

  std::optional<CliCommand> command;
  std::vector<std::string> operands;
  bool only_operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!only_operands && word == "--") {
      only_operands = true;
      continue;
    }
    if (only_operands || word.empty() || word[0] != '-' || word == "-") {
      if (!command) {
        command = command_named(word);
        if (!command) throw UsageError("unknown command '" + word + "'");
      } else {
        operands.push_back(word);
      }
      continue;
    }
    if (word == "--plain") {
      options.plain = true;
      continue;
    }
    if (word == "--verbose" || word == "-v") {
      options.verbose = true;
      continue;
    }
    const auto equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (command && flag_options().contains(*command)) {
      const auto& flags = flag_options().at(*command);
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        if (equals != std::string::npos) throw UsageError("option " + name + " takes no value");
        if (name == "--long")
          options.long_listing = true;
        else if (name == "--all-ports")
          options.all_ports = true;
        else if (name == "--json")
          options.json = true;
        else if (name == "--no-cache")
          options.no_cache = true;
        else
          options.require_signature = true;
        continue;
      }
    }
    const auto& takes = command ? value_options().at(*command) : std::vector<std::string>{};
    if (std::find(takes.begin(), takes.end(), name) == takes.end()) {
      if (command) throw UsageError("unknown option '" + name + "' for " + command_word(*command));
      throw UsageError("unknown option '" + name + "'");
    }
    if (equals != std::string::npos) {
      set_value(options, name, word.substr(equals + 1));
    } else {
      if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
      set_value(options, name, args[++i]);
    }
  }

  if (!command) throw UsageError("no command given");
  options.command = *command;
  if (options.all_ports && !options.ports.empty()) throw UsageError("--all-ports takes no --port");
  if (!options.skip_ports.empty() && !options.all_ports) throw UsageError("--skip-port goes with --all-ports");
  if (*command == CliCommand::flash) {
    if (operands.empty()) throw UsageError("flash needs the firmware file to flash");
    if (operands.size() > 1) throw UsageError("flash takes one firmware file, not '" + operands[1] + "' too");
    options.file = operands.front();
  } else if (*command == CliCommand::remote) {
    if (operands.empty()) throw UsageError("remote needs the version to flash, by its index or its name");
    if (operands.size() > 1) throw UsageError("remote takes one version, not '" + operands[1] + "' too");
    options.version = operands.front();
  } else if (!operands.empty()) {
    throw UsageError(std::string(command_word(*command)) + " takes no argument '" + operands.front() + "'");
  }
  return options;
}

std::string usage_hint_line(const std::string& hint) {
  return std::string(kProgramName) + ": " + hint + " (see '" + kProgramName + " --help')\n";
}

std::string usage_text() {
  const std::string name = kProgramName;
  return "Usage: " + name + " [COMMAND] [OPTIONS]\n"
         "Upgrades a machine's firmware over its USB serial port. Without a command the window opens.\n"
         "\n"
         "Commands:\n"
         "  ports [--long]\n"
         "      The serial ports that the window would offer, one a line, in its order. --long:\n"
         "      each with what the system tells of it, six fields separated by a tab: device,\n"
         "      kind, USB vendor:product, USB serial number, manufacturer, description (\"-\" where\n"
         "      unknown).\n"
         "  flash [--port PORT] [--settings FILE] [--require-signature] FIRMWARE\n"
         "  flash --port PORT --port PORT... | --all-ports [--skip-port PORT]... [...] FIRMWARE\n"
         "      Flashes FIRMWARE as the window's \"Upgrade from local\" does: a .hex with avrdude,\n"
         "      a mainboard or screen image over the serial port, told apart by the file's name.\n"
         "      PORT: a device name, usb-serial:SERIAL (the USB adapter with that serial number)\n"
         "      or usb:VID:PID[:N] (the adapter with these hex ids; N-th of several, from 1). By\n"
         "      default the one QFU_PORT names when 'ports' lists it, else the one port that\n"
         "      'ports' lists; several are refused (exit status 3).\n"
         "      With --port given more than once, or --all-ports (every port that 'ports' lists\n"
         "      but those --skip-port names), each port is flashed at once on a run of its own:\n"
         "      its lines are led by \"[PORT] \", a line per port at the end says how it ended,\n"
         "      and the exit status is the first failing port's, in the order given.\n"
         "      FILE: the serial settings, by default default.conf (see Files).\n"
         "      With a trusted key, FIRMWARE.minisig beside FIRMWARE must be its signature by one\n"
         "      (see Signatures); a file without one is flashed as it is, unless\n"
         "      --require-signature is given, which refuses it.\n"
         "  catalogue [--server ADDRESS]\n"
         "      Asks the news server once for the firmware versions it offers and prints each\n"
         "      (index, tags, name, archive address) with its details. ADDRESS: host[:port][/path]\n"
         "      (ws://) or wss://host[:port][/path] (TLS, the certificate checked against the\n"
         "      system's roots), by default the \"server\" of net.conf (see Files).\n"
         "  remote [--port PORT] [--server ADDRESS] VERSION\n"
         "  remote --port PORT --port PORT... | --all-ports [--skip-port PORT]... [...] VERSION\n"
         "      Flashes a version that the news server offers, as the window's \"Upgrade from\n"
         "      remote\" does: its archive is downloaded to Firmware/origin, unpacked into\n"
         "      Firmware/extract, and the first member that is a firmware image is flashed.\n"
         "      VERSION: its index or its name, as 'catalogue' lists them. PORT and ADDRESS\n"
         "      as for flash and catalogue, several ports too: the archive is downloaded and\n"
         "      checked once, then flashed to each; the serial settings are default.conf's.\n"
         "      With a trusted key, the archive must be signed by one for this version (see\n"
         "      Signatures) before anything is unpacked.\n"
         "      --no-cache: the archive is fetched, never taken from nor kept in Firmware/cache.\n"
         "\n"
         "Files:\n"
         "  default.conf, net.conf and extra-ports.conf are read from the program folder. When the\n"
         "  user cannot write that folder (an installed program), those in the user's config folder\n"
         "  come first, and Firmware/ is in the user's data folder.\n"
         "\n"
         "Signatures:\n"
         "  The trusted keys are the minisign public keys (*.pub) in the folder trusted-keys/ of\n"
         "  the program folder and, for an installed program, of the user's config folder too.\n"
         "  With none, nothing is checked. With one, a remote version's archive is flashed only\n"
         "  when it carries a minisign signature by a trusted key whose trusted comment is\n"
         "  \"name:VERSION\"; otherwise the run ends with \"Firmware downloaded error! Details:\"\n"
         "  and the reason, such as \"the archive is not signed\".\n"
         "\n"
         "Options:\n"
         "  --plain      no colours (there are none when standard output is not a terminal)\n"
         "  --json       flash, remote: standard output carries one JSON object a line and nothing\n"
         "               else: \"time\" (UTC, RFC 3339), \"port\", \"event\" (step, progress, avrdude,\n"
         "               verdict with \"ok\" and \"cause\", message, ...) and its fields\n"
         "  --log FILE   flash, remote: the same JSON lines appended to FILE, whatever is shown\n"
         "  --verbose    the diagnostic log on standard error from debug up, not only warnings and errors\n"
         "  --help       this text\n"
         "  --version    the program's version\n"
         "\n"
         "The messages are the window's, one a line on standard output; on a terminal the progress\n"
         "line counts up in place, elsewhere it is written at most once per 10%.\n"
         "\n"
         "Exit status:\n"
         "  0    the upgrade ended with its success line\n"
         "  1    an upgrade failed (the transfer, the machine, avrdude, the news server's catalogue)\n"
         "  2    the command line is wrong\n"
         "  3    no such port, none listed, or PORT matches no port or several\n"
         "  4    the port is in use by another program\n"
         "  5    the image was refused before the machine was touched\n"
         "  6    the download, the unpacking or the signature was refused, or the archive holds\n"
         "       nothing to flash\n"
         "  130  interrupted by Ctrl-C; 143 by a termination request (the transfer stops at the\n"
         "       next block; the program ends once the port is closed and avrdude has ended)\n";
}

}  // namespace qfu
