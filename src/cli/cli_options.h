#pragma once
// The command line's words: which command, its options and its file.
//
//   quorlen-upgrador                                   the window
//   quorlen-upgrador --help | --version
//   quorlen-upgrador ports [--long]
//   quorlen-upgrador flash [--port P]... | --all-ports [--skip-port P]... [--settings FILE]
//                          [--require-signature] FILE
//   quorlen-upgrador catalogue [--server ADDRESS]
//   quorlen-upgrador remote [--port P]... | --all-ports [--skip-port P]... [--server ADDRESS] [--no-cache] VERSION
//
// --plain and --verbose may stand anywhere; an option's value follows it as the next word or
// after "=" (--port=/dev/ttyUSB0); "--" ends the options.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfu {

enum class CliCommand { window, help, version, ports, flash, catalogue, remote };

struct CliOptions {
  CliCommand command = CliCommand::window;
  bool plain = false;    // no colours
  bool verbose = false;  // the diagnostic log from debug up
  std::vector<std::string> ports;       // each --port, in the order given
  bool all_ports = false;               // every port that `ports` lists
  std::vector<std::string> skip_ports;  // but these
  std::optional<std::string> settings;
  std::optional<std::string> server;
  bool require_signature = false;  // flash: refuse a file without a signature beside it
  bool long_listing = false;       // ports: what the system tells of each port, a line each
  bool json = false;               // flash, remote: JSON lines on standard output in place of the text
  std::optional<std::string> log;  // flash, remote: the file that the JSON lines are appended to
  bool no_cache = false;           // remote: fetch the archive, never the cached copy
  std::string file;     // flash: the firmware file
  std::string version;  // remote: the version's index or name
};

// A command line that cannot be run as written; its text is the one-line hint.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `args` are the words after the program's name. No words: the window. --help or --version
// anywhere before "--" wins over everything else.
CliOptions parse_command_line(const std::vector<std::string>& args);

// What --help prints.
std::string usage_text();

// The line a usage error prints on standard error: the hint and where to read more.
std::string usage_hint_line(const std::string& hint);

}  // namespace qfu
