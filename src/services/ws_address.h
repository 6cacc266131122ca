#pragma once
// A "ws://" address taken apart: host, optionally ":" port, optionally a path.

#include <string>

namespace qfu {

struct WsAddress {
  std::string host;  // without brackets for an IPv6 literal
  std::string port;  // "80" when none is given
  std::string path;  // "/" when none is given
  // What the Host header carries: the host as written, with its port when one was written.
  std::string host_header;
};

// Parses "ws://host[:port][/path]" (the scheme may be left out). Throws qfu::Failure, with the
// reason, on an empty host, a host with a character no host name has (a bracketed IPv6 literal
// holds hex digits, ":" and "."), a port that is not a number from 1 to 65535, or a path with a
// blank or a control character: nothing from the address may end or split the request's lines.
WsAddress parse_ws_address(const std::string& url);

}  // namespace qfu
