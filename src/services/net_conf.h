#pragma once
// net.conf, the news server's settings: a JSON object whose "news" member names the server,
// {"news": {"server": "host:port"}}. The window's start-up and the command line read it alike.

#include <filesystem>
#include <optional>

#include "services/json.h"

namespace qfu {

// The "news" member of net.conf, or nothing when the file is broken: not a regular file of at
// most side_file_limit bytes (platform/side_file.h), not JSON within the nesting bound (a byte
// order mark before it is skipped), not an object, or an object without "news".
std::optional<Json> net_conf_news(const std::filesystem::path& net_conf);

}  // namespace qfu
