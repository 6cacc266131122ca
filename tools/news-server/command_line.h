#pragma once
// The command line of news-server: serving (the default) or publishing an archive.

#include <filesystem>
#include <string>
#include <variant>

#include "news_server.h"
#include "publish.h"

namespace qfu {

struct ServeCommand {
  NewsServerOptions options;
  std::filesystem::path catalogue_file;  // empty: the empty catalogue, never read again
  bool stdin_commands = false;           // read "push" lines from the standard input
  // Both or neither: the server then speaks TLS with this certificate chain and key (PEM).
  std::filesystem::path tls_certificate, tls_key;
};
struct PublishCommand {
  PublishRequest request;
};
struct HelpCommand {
  std::string text;
};

// What the arguments (without the program's name) ask for. Throws std::invalid_argument with a
// short reason for an unknown option, a missing or bad value, or a missing argument.
std::variant<ServeCommand, PublishCommand, HelpCommand> parse_command_line(int argc, const char* const* argv);

// Refuses to serve, with a std::runtime_error saying why, when --archives is not a folder that can
// be listed, or --catalogue is missing or a folder. (The catalogue's content is checked when it is
// read: load_catalogue.)
void check_serve_paths(const ServeCommand& command);

std::string serve_help();
std::string publish_help();

}  // namespace qfu
