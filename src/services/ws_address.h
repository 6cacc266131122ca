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

// Parses "ws://host[:port][/path]" (the scheme may be left out). Throws qfu::Failure on an empty
// host or a port that is not a number from 1 to 65535.
WsAddress parse_ws_address(const std::string& url);

}  // namespace qfu
