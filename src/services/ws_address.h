#pragma once
// A news server's address taken apart: "ws://" or "wss://", the host, optionally ":" port,
// optionally a path.

#include <string>

namespace qfu {

struct WsAddress {
  bool tls = false;  // wss://: the WebSocket runs over TLS
  std::string host;  // without brackets for an IPv6 literal
  std::string port;  // "80" (ws) or "443" (wss) when none is given
  std::string path;  // "/" when none is given
  // What the Host header carries: the host as written, with its port when one was written.
  std::string host_header;
};

// Parses "ws://host[:port][/path]" or "wss://host[:port][/path]" (the scheme, in any case, may be
// left out: then it is ws://). Throws qfu::Failure, with the reason, on another scheme, an empty
// host, a host with a character no host name has (a bracketed IPv6 literal holds hex digits, ":"
// and "."), a port that is not a number from 1 to 65535, or a path with a blank or a control
// character: nothing from the address may end or split the request's lines.
WsAddress parse_ws_address(const std::string& url);

// Whether `url` starts with "wss://" (in any case), as parse_ws_address takes it.
bool is_wss_url(const std::string& url);

// The address of the news server that net.conf's "server" names: the text itself when it starts
// with "ws://" or "wss://", else "ws://" before it (today's form, host[:port][/path]).
std::string news_server_url(const std::string& server);

}  // namespace qfu
