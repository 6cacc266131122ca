#pragma once
// The inside of NewsServer, shared by its parts: the server (news_server.cpp), the HTTP requests
// (http_exchange.cpp) and the WebSocket sessions (ws_session.cpp).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "admission.h"
#include "archive_digests.h"
#include "news_server.h"

namespace qfu {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class WsSession;

// A text message built once and shared by every connection that sends it.
using SharedMessage = std::shared_ptr<const std::string>;

// Counts one open connection for as long as it lives; made and given back on any io thread. Its
// ticket holds the connection's place in the admission's limits.
class ConnectionSlot {
 public:
  ConnectionSlot(NewsServer::Impl& server, Admission::Ticket ticket);
  ConnectionSlot(ConnectionSlot&& other) noexcept
      : server_(std::exchange(other.server_, nullptr)), ticket_(std::move(other.ticket_)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot();
  Admission::Ticket& ticket() { return ticket_; }

 private:
  NewsServer::Impl* server_;
  Admission::Ticket ticket_;
};

// Answers one HTTP request on `socket`: a WebSocket upgrade becomes a WsSession.
void start_http_exchange(NewsServer::Impl& server, tcp::socket socket, ConnectionSlot slot);

struct NewsServer::Impl {
  explicit Impl(NewsServerOptions o);

  NewsServerOptions options;
  const NewsServerLimits& limits = options.limits;

  // Shared with the callers, under `mutex`.
  mutable std::mutex mutex;
  Json catalogue;            // as served, "{base}" kept
  SharedMessage news_message;       // built from it for `base`; null before start
  SharedMessage firmwares_message;
  std::string base;          // the base of the archive links, set by start
  std::shared_ptr<TlsIdentity> tls = options.tls;  // what new connections present; null: plain
  static constexpr std::size_t kKeptSample = 64;
  static constexpr std::size_t kKeptTextBytes = 256;
  std::vector<std::string> received;   // the first kKeptSample messages, each cut
  std::vector<std::string> protocols;  // the first kKeptSample offers, each cut

  std::mutex catalogue_update;  // one set_catalogue at a time (the digests' cache)
  ArchiveDigests digests;

  struct Counters {
    std::atomic<std::uint64_t> requests{0}, accepted{0}, refused{0}, accept_failures{0}, dropped{0}, timed_out{0};
    std::atomic<std::uint64_t> pushes{0}, bytes_sent{0};
  } counters;
  // Every connection's place in the limits (admission.h); thread-safe on its own.
  // It logs only while a connection is let in, never once the server has gone.
  const std::shared_ptr<Admission> admission = std::make_shared<Admission>(
      options.limits, options.trusted_proxies, [this](const std::string& line) { log(line); });

  // Shared by the io threads. Declared before the io_context: whatever the context still holds
  // when it is destroyed gives its slot back and leaves the list.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> deaf{false};
  std::atomic<bool> shutting_down{false};  // shutdown() was called: no new connection is served
  std::mutex sessions_mutex;  // guards `sessions` and `deaf_sessions`
  std::list<WsSession*> sessions;  // open and opening WebSocket sessions
  // Told when the last connection has ended while shutdown() waits for it, or when stop() cuts it.
  std::mutex idle_mutex;
  std::condition_variable idle;
  bool stop_requested = false;  // under idle_mutex

  net::io_context ioc{static_cast<int>(options.threads)};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  // The acceptor and its retry timer share a strand of their own; each connection gets another.
  net::strand<net::io_context::executor_type> accept_strand = net::make_strand(ioc);
  tcp::acceptor acceptor{accept_strand};
  net::steady_timer accept_retry{accept_strand};
  bool accept_failing = false;  // on accept_strand
  std::uint64_t failures_in_row = 0;
  std::mutex lifecycle;  // one start or stop at a time
  std::vector<std::thread> threads;
  std::uint16_t bound_port = 0;
  // Nothing pending holds them: this does. Declared after the io_context, whose services their
  // streams need when they go.
  std::vector<std::shared_ptr<WsSession>> deaf_sessions;

  void log(const std::string& line) const;
  void accept();
  void note_request(const std::string& msg);
  void note_protocols(const std::string& offered);
  // The current messages of the two kinds ("news", "firmwares").
  SharedMessage message_of(const std::string& kind) const;
  // Builds both messages from `served` for `base` (under `mutex`).
  void build_messages_locked();
  std::string host_for_links() const;  // the host as it goes into a URL
  std::shared_ptr<TlsIdentity> tls_identity() const {
    std::lock_guard lock(mutex);
    return tls;
  }

  // The open and opening sessions, each held while the caller has it.
  std::vector<std::shared_ptr<WsSession>> listed_sessions();
  // Runs f(session) for every open session on that session's strand, and waits until all have.
  void on_each_open_session(const std::function<void(WsSession&)>& f);
  void connection_ended();  // called by ConnectionSlot
};

}  // namespace qfu
