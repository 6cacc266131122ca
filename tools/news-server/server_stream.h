#pragma once
// The two kinds of connection the news server speaks on: plain TCP, and TLS over TCP (when the
// server has a certificate, tls_identity.h). The HTTP exchange, the archive sender and the
// WebSocket session are written once for either; the lowest layer (the TCP stream with its
// time limits) is reached with beast::get_lowest_layer.

#include <chrono>
#include <type_traits>
#include <utility>

#include <openssl/ssl.h>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace qfu {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class Stream>
inline constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

// Ends the TLS session from this side: sends the close_notify alert and does not wait for the
// peer's (most clients close without one), within `bound`; then done(error_code). What the peer
// still sends afterwards is for the TCP layer to drop.
template <class Handler>
void send_tls_close_notify(TlsStream& stream, std::chrono::milliseconds bound, Handler&& done) {
  // Taken as received already, the peer's alert is not awaited: the shutdown ends once ours is out.
  SSL_set_shutdown(stream.native_handle(), SSL_get_shutdown(stream.native_handle()) | SSL_RECEIVED_SHUTDOWN);
  boost::beast::get_lowest_layer(stream).expires_after(bound);
  stream.async_shutdown(std::forward<Handler>(done));
}

}  // namespace qfu
