#pragma once
// The bounds of the news server's resources. Every one has a command-line option of the same
// name in dashes (max_connections: --max-connections); README.md says which to set when.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qfu {

struct NewsServerLimits {
  // Open connections of either kind (archive requests and WebSocket sessions). A connection
  // beyond this is closed as soon as it is accepted.
  std::size_t max_connections = 512;
  // Fair shares of them (admission.h). Open connections of one address (an IPv6 address by its
  // /64); more are closed as soon as they are accepted. Behind a trusted proxy, the requests of one
  // forwarded client; more are answered 503.
  std::size_t max_connections_per_address = 16;
  // Connections that have not yet sent their request (or are given a short answer); more are
  // closed as soon as they are accepted.
  std::size_t max_waiting = 64;
  // WebSocket sessions and archive downloads, each a budget of its own, so that neither kind shuts
  // the other out; a request beyond its budget is answered 503. With the default 400 + 96 = 496,
  // 16 of the 512 connections are left for requests on their way in when both budgets are full.
  std::size_t max_sessions = 400;
  std::size_t max_downloads = 96;
  // A WebSocket connection from which nothing arrives for half this time is pinged; one that
  // still sends nothing (not even the answer to the ping) by the end of it is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // The largest WebSocket message taken from a client; the requests are single short words.
  std::size_t max_message_bytes = 4 * 1024;
  // Bytes of messages other than the two lists waiting to be sent to one WebSocket client (of
  // the lists, only the latest of each waits: ws_session.h). A client that lets more pile up (it
  // does not read) is dropped. A single message larger than this is still sent to a client that
  // has nothing waiting.
  std::size_t max_queued_bytes = 4 * 1024 * 1024;
  // HTTP request header (431 beyond it) and body (413 beyond it; the server takes no uploads).
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 0;
  // Time for a client to deliver its request (HTTP request or WebSocket opening handshake).
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
  // Time to send one response, one WebSocket message, or one chunk of an archive; a client that
  // takes longer is dropped.
  std::chrono::milliseconds send_timeout = std::chrono::seconds(30);
  // Time that the archive downloads in flight are given to finish when the server is asked to
  // stop (SIGTERM, SIGINT); the WebSocket clients are told at once. What is still open then is cut.
  std::chrono::milliseconds stop_timeout = std::chrono::seconds(30);
  // HTTP requests answered on one connection (keep-alive); the answer to the last one closes it.
  std::size_t max_requests_per_connection = 1000;
  // Time a kept-alive HTTP connection may wait for its next request before it is closed.
  std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(15);
  // Pause after a failed accept (for example when the process is out of file descriptors).
  std::chrono::milliseconds accept_retry_pause = std::chrono::milliseconds(200);
};

// Archives go out in pieces of this size, read from disk one after the other.
inline constexpr std::size_t kArchiveChunkBytes = 64 * 1024;

// The largest catalogue file read, checked before it is parsed: its values and messages take some
// nine times its size while it is served. Ten thousand versions shaped like the sample catalogue's
// take some 3 MB.
inline constexpr std::size_t kMaxCatalogueBytes = 8 * 1024 * 1024;
// After the last response of a connection the server reads and drops what the client still
// sends (a stray line end, a request it will not answer) until the client closes, so that a
// close with unread input does not reset the connection and cut the response: up to this many
// bytes, for up to this long.
inline constexpr std::size_t kLingerBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kLingerTime = std::chrono::seconds(5);

// sendfile(2) hands at most this much of an archive to the kernel before the other connections
// have their turn; a socket with no room is looked at again after kSendRecheck at the latest.
inline constexpr std::uint64_t kSendfileTurnBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kSendRecheck = std::chrono::seconds(1);

// The catalogue's deepest nesting of lists and objects; a real catalogue needs five.
inline constexpr std::size_t kMaxCatalogueDepth = 64;

}  // namespace qfu
