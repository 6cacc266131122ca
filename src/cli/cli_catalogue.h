#pragma once
// catalogue: one question to the news server, the firmware versions it offers printed with
// their details, then the end. The window's texts report the failures; the listing itself is
// plain text on standard output:
//
//   0 [stable][latest] Mainboard V2.1
//     url: http://host:port/mainboard-v2.1.zip
//     Firmware:
//     Mainboard V2.1
//     ...
//
// Lines that start with a digit are the versions, so that a script can pick them out.

#include <filesystem>
#include <optional>
#include <string>

#include "frontend/text_stream.h"
#include "cli/terminal_output.h"
#include "platform/failure.h"
#include "services/json.h"

namespace qfu {

struct CatalogueRequest {
  std::optional<std::string> server;  // host[:port][/path]; nothing: net.conf's "server"
  std::filesystem::path net_conf;     // the network settings file
};

// What a failure to get the catalogue says, with the window's words for it.
struct CatalogueFailure : Failure {
  using Failure::Failure;
};

// Connects, asks once and returns the firmware list (a JSON array); the connection is closed
// again. Throws CatalogueFailure.
Json fetch_catalogue(const CatalogueRequest& request);

// 0 when the server answered and every version could be shown, 1 otherwise.
int run_catalogue(const CatalogueRequest& request, TerminalOutput& messages, TextStream& out);

}  // namespace qfu
