#pragma once
// The inside of NewsServer, shared by its parts: the server (news_server.cpp), the HTTP requests
// (http_exchange.cpp) and the WebSocket sessions (ws_session.cpp).

#include <atomic>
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

#include "admission.h"
#include "archive_digests.h"
#include "news_server.h"

namespace qfu {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class WsSession;

// A text message built once and shared by every connection that sends it.
using SharedMessage = std::shared_ptr<const std::string>;

// Counts one open connection for as long as it lives; on the server's thread only. Its ticket
// holds the connection's place in the admission's limits.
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

  // On the server's thread only. Declared before the io_context: whatever the context still
  // holds when it is destroyed gives its slot back and leaves this list.
  std::size_t connections = 0;
  std::list<WsSession*> sessions;  // open and opening WebSocket sessions
  bool deaf = false;
  bool accept_failing = false;
  std::uint64_t failures_in_row = 0;

  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_retry{ioc};
  std::thread thread;
  std::uint16_t bound_port = 0;
  std::vector<std::shared_ptr<WsSession>> deaf_sessions;  // nothing pending holds them: this does

  void log(const std::string& line) const;
  void accept();
  void note_request(const std::string& msg);
  void note_protocols(const std::string& offered);
  // The current messages of the two kinds ("news", "firmwares").
  SharedMessage message_of(const std::string& kind) const;
  // Builds both messages from `served` for `base` (under `mutex`).
  void build_messages_locked();
  std::string host_for_links() const;  // the host as it goes into a URL

  // Runs f on the server's thread and waits for it.
  template <class F>
  auto on_thread(F f) {
    using R = decltype(f());
    if (!thread.joinable()) return f();  // not running: nothing else touches the sessions
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    net::post(ioc, [task] { (*task)(); });
    return result.get();
  }
};

}  // namespace qfu
