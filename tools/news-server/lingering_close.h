#pragma once
// The end of an HTTP connection after its last response. Closing a socket that still holds
// unread input makes the kernel send a reset, and a reset discards what the client had not read
// yet of the response: a download is cut. So the sending side is shut down first (the client
// sees the end of the response), then what the client still sends is read and dropped until it
// closes its side, within kLingerBytes and kLingerTime (server_limits.h), and only then closed.
// A TLS connection first ends its TLS session (its close_notify, given kLingerTime to go out), then its
// TCP connection lingers the same way.

#include <boost/asio/ip/tcp.hpp>

#include "server_core.h"
#include "server_stream.h"

namespace qfu {

void close_after_response(tcp::socket socket, ConnectionSlot slot);
void close_after_response(PlainStream stream, ConnectionSlot slot);
void close_after_response(TlsStream stream, ConnectionSlot slot);

}  // namespace qfu
