#pragma once
// The news server. Over WebSocket it answers "getNews" with {"type":"news","content":[...]} and
// "getFirmwares" with {"type":"firmwares","content":[...]} from its catalogue, and it can push the
// catalogue unasked. Plain HTTP GET and HEAD requests on the same port are answered with the
// files of the archives folder (nothing outside it, nothing hidden), streamed from disk.
//
// Every resource is bounded (server_limits.h). The network work runs on `threads` threads of the
// server's own, each connection's handlers one at a time (a strand of its own); the public
// operations may be called from any thread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue_file.h"
#include "server_limits.h"

namespace qfu {

using Json = nlohmann::json;
class TlsIdentity;  // tls_identity.h

struct NewsServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  // {"news": [...], "firmwares": [...]}. Every "{base}" in its texts is served as the base of the
  // archive links (see public_url). Firmware entries that link an archive of the folder get its
  // "size" and "sha256".
  Json catalogue = Json{{"news", Json::array()}, {"firmwares", Json::array()}};
  // The base of the archive links as clients reach the server ("https://example.com/firmware"
  // behind a reverse proxy). Empty: "http://HOST:PORT", which needs a host that is one address
  // (not 0.0.0.0 or ::); an IPv6 host is put in brackets.
  std::string public_url{};
  NewsServerLimits limits{};
  // Receives the server's own lines (failed accepts and the like). Empty: the standard error.
  std::function<void(const std::string&)> log{};
  std::filesystem::path archives{};  // empty: no archives are served
  // Reverse proxies (IP addresses) whose X-Forwarded-For names the client a request counts for.
  std::vector<std::string> trusted_proxies{};
  // When set, every connection speaks TLS with this certificate (wss:// and https://), and the
  // default base of the archive links is "https://HOST:PORT".
  std::shared_ptr<TlsIdentity> tls{};
  // Threads that run the connections: the machine's cores by default, at least 1.
  unsigned threads = default_threads();
  static unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }
};

struct NewsServerStats {
  std::size_t connections = 0;          // open now, of either kind
  std::uint64_t accepted = 0;           // connections accepted in all
  std::uint64_t refused = 0;            // closed at once by a limit of open connections (admission.h)
  std::uint64_t accept_failures = 0;    // accepts that failed (and were tried again)
  std::uint64_t dropped = 0;            // clients that did not take what was sent in time
  std::uint64_t timed_out = 0;          // requests not delivered in time, idle WebSocket clients
};

class NewsServer {
 public:
  // Throws CatalogueError when the catalogue is nested too deep or is not a catalogue.
  explicit NewsServer(NewsServerOptions options);
  ~NewsServer();
  NewsServer(const NewsServer&) = delete;
  NewsServer& operator=(const NewsServer&) = delete;

  // Binds, listens and starts the server's thread. Throws when the address cannot be bound, or
  // when there is no public URL and the host is not one address.
  void start();
  // Ends every connection at once and every thread of the server.
  void stop();
  // Stops taking connections, sends every WebSocket client a closing handshake with 1001 (going
  // away) and waits until every connection has ended (the archive downloads in flight finished),
  // or until `bound` has passed, or until stop() is called meanwhile; then stops. True when every
  // connection ended by itself.
  bool shutdown(std::chrono::milliseconds bound);

  std::string host() const;
  std::uint16_t port() const;
  std::string base_url() const;  // the public URL, or "http://HOST:PORT" ("https://" with TLS)
  std::string ws_server() const; // "HOST:PORT" ("[::1]:PORT"), what net.conf's "server" holds
                                 // (with TLS after "wss://")

  // Replaces the TLS identity of a server made with one (a renewed certificate): connections
  // made afterwards present the new one. Throws std::logic_error for a server without TLS.
  void set_tls_identity(std::shared_ptr<TlsIdentity> identity);

  // Replaces the catalogue that later answers and pushes send; its messages are built here, once.
  // Throws CatalogueError (and keeps the old one) when it is nested too deep or not a catalogue.
  void set_catalogue(Json catalogue);
  // The catalogue as served: with the archives' "size" and "sha256" filled in, "{base}" kept.
  Json catalogue() const;
  // Sends the "news" and the "firmwares" message to every open connection, unasked.
  void push();
  // Sends one text message as it is to every open connection.
  void push_raw(const std::string& text);
  // Starts the closing handshake on every open connection.
  void close_all();
  // When set, connections made afterwards stop reading after the opening handshake: they never
  // answer a request or a closing handshake (and so never time out).
  void set_deaf(bool deaf);

  std::size_t session_count() const;
  std::vector<std::string> requests() const;          // the first 64 messages received, in order
  std::size_t request_count() const;                  // how many were received in all
  std::vector<std::string> offered_protocols() const; // Sec-WebSocket-Protocol of the first 64 handshakes
  NewsServerStats stats() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qfu
