#include "services/ws_address.h"

#include <algorithm>
#include <cctype>

#include "platform/failure.h"

namespace qfu {

WsAddress parse_ws_address(const std::string& url) {
  std::string rest = url;
  const std::string scheme = "ws://";
  if (rest.compare(0, scheme.size(), scheme) == 0) rest.erase(0, scheme.size());

  WsAddress out;
  const auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (out.path.front() == '?') out.path.insert(0, "/");
  out.host_header = authority;

  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw Failure("bad server address");
    out.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw Failure("bad server address");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) throw Failure("bad server address");
  if (port.empty()) {
    out.port = "80";
  } else {
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) throw Failure("bad server address");
    out.port = port;
  }
  return out;
}

}  // namespace qfu
