#pragma once
// net.conf, the news server's settings: a JSON object whose "news" member names the server,
// {"news": {"server": "host:port"}}. The window's start-up, "Reconnect to remote" and the command
// line read it alike.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "services/json.h"

namespace qfu {

// net.conf as read: not there at all, there but broken, or its "news" member.
struct NetConf {
  enum class State { read, missing, broken };
  State state = State::missing;
  Json news;  // the "news" member when read (it may be null or hold no "server")
};

// Reads net.conf. Missing: no file at the path (nor a folder leading to it). Broken: anything
// else in its place that is not a regular file of at most side_file_limit bytes
// (platform/side_file.h), not JSON within the nesting bound (a byte order mark before it is
// skipped), not an object, or an object without "news".
NetConf read_net_conf(const std::filesystem::path& net_conf);

// The "news" member of net.conf, or nothing when the file is missing or broken.
std::optional<Json> net_conf_news(const std::filesystem::path& net_conf);

// What the user is told when there is no net.conf: the path is the one that was read, so that
// the file written there is the one read next time.
std::string missing_net_conf_text(const std::filesystem::path& net_conf);

// net.conf is not there; the text is the whole line, missing_net_conf_text.
class NetConfMissing : public Failure {
 public:
  explicit NetConfMissing(const std::filesystem::path& net_conf) : Failure(missing_net_conf_text(net_conf)) {}
};

}  // namespace qfu
