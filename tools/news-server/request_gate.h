#pragma once
// The gate every HTTP request of the news server passes once it has been read, before it is
// served: it counts the request for its client and kind (admission.h) and answers, in place of
// the exchange, a request that a limit refuses (503 with Retry-After, a WebSocket upgrade too,
// before its handshake) and GET /healthz, the server's counters in JSON (health_report).

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server_core.h"
#include "server_stream.h"

namespace qfu {

// What a client refused by a budget is told to wait, in seconds.
inline constexpr int kRetryAfterSeconds = 30;

// True: serve `request`, now counted as the kind it asks for. False: the gate has answered it and
// taken `stream` and `slot` over; the exchange ends. `names_archive`: the request's target is a
// file of the archives folder (archive_path.h), as the exchange has found.
template <class Stream>
bool pass_request_gate(NewsServer::Impl& server, Stream& stream, ConnectionSlot& slot,
                       const boost::beast::http::request<boost::beast::http::string_body>& request,
                       bool names_archive);
extern template bool pass_request_gate(NewsServer::Impl&, PlainStream&, ConnectionSlot&,
                                       const boost::beast::http::request<boost::beast::http::string_body>&, bool);
extern template bool pass_request_gate(NewsServer::Impl&, TlsStream&, ConnectionSlot&,
                                       const boost::beast::http::request<boost::beast::http::string_body>&, bool);

// {"status": "ok", "uptime_seconds", "accepted", "connections": {"waiting", "sessions",
// "downloads"}, "refused": {one count per limit}, "pushes", "bytes_sent", "dropped", "timed_out"}.
Json health_report(const NewsServer::Impl& server);

}  // namespace qfu
