#include "services/ws_address.h"

#include <algorithm>
#include <cctype>

#include "platform/failure.h"

namespace qfu {

namespace {

bool is_host_name_char(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_'; }
bool is_ip6_char(unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; }
// A blank or a control character would end or split the request line and its headers.
bool is_blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

WsAddress parse_ws_address(const std::string& url) {
  std::string rest = url;
  const std::string scheme = "ws://";
  if (rest.compare(0, scheme.size(), scheme) == 0) rest.erase(0, scheme.size());

  WsAddress out;
  const auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (out.path.front() == '?') out.path.insert(0, "/");
  if (std::any_of(out.path.begin(), out.path.end(), is_blank_or_control))
    throw Failure("the server address's path holds a blank or a control character");
  out.host_header = authority;

  std::string port;
  bool ip6 = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw Failure("the server address's host has no closing bracket");
    out.host = authority.substr(1, close - 1);
    ip6 = true;
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw Failure("the server address has something after its host");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) throw Failure("the server address has no host");
  if (!std::all_of(out.host.begin(), out.host.end(), ip6 ? is_ip6_char : is_host_name_char))
    throw Failure("the server address's host holds a character that no host name has");
  if (port.empty()) {
    out.port = "80";
  } else {
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
      throw Failure("the server address's port is not a number from 1 to 65535");
    out.port = port;
  }
  return out;
}

}  // namespace qfu
