#include "services/ws_address.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "platform/failure.h"

namespace qfu {

namespace {

bool is_host_name_char(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_'; }
bool is_ip6_char(unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; }
// A blank or a control character would end or split the request line and its headers.
bool is_blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Whether `text` starts with `scheme` (lower case), in any case.
bool starts_with_scheme(const std::string& text, std::string_view scheme) {
  return text.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), text.begin(), [](char s, char t) {
           return s == std::tolower(static_cast<unsigned char>(t));
         });
}

// The length of a leading "name://" of letters, digits, "+", "-" and "."; 0 when there is none.
std::size_t scheme_length(const std::string& text) {
  const auto end = text.find("://");
  if (end == std::string::npos || end == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  const bool name = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
  });
  return name ? end + 3 : 0;
}

}  // namespace

bool is_wss_url(const std::string& url) { return starts_with_scheme(url, "wss://"); }

std::string news_server_url(const std::string& server) {
  return starts_with_scheme(server, "ws://") || is_wss_url(server) ? server : "ws://" + server;
}

WsAddress parse_ws_address(const std::string& url) {
  WsAddress out;
  std::string rest = url;
  if (is_wss_url(rest)) {
    out.tls = true;
    rest.erase(0, 6);
  } else if (starts_with_scheme(rest, "ws://")) {
    rest.erase(0, 5);
  } else if (scheme_length(rest) > 0) {
    throw Failure("the server address's scheme is not ws:// or wss://");
  }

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
    out.port = out.tls ? "443" : "80";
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
