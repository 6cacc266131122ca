#pragma once
// Who may hold the news server's connections. Every connection holds a ticket from the moment it
// is accepted to the moment it closes; the ticket counts it against the limits:
//
//   - every open connection (--max-connections);
//   - the connections of one address (--max-connections-per-address), so that one client, or a
//     slowloris of many connections that never finish their request, cannot take every slot;
//     an IPv4 address counts whole, an IPv6 address by its /64 (the block one end site is given,
//     whose addresses its owner can pick at will);
//   - the connections that have not yet sent their request, or are being given a short answer
//     (--max-waiting);
//   - the WebSocket sessions (--max-sessions) and the archive downloads (--max-downloads), two
//     budgets of their own, so that neither kind can shut the other out.
//
// The first three are checked when a connection is accepted: one beyond them is closed at once.
// The budgets are checked once the request has been read; the caller answers a refused request
// 503. Behind a reverse proxy named by --trusted-proxy, the proxy's own connections are not limited
// by address; each request counts for the client that X-Forwarded-For names (forwarded_client).
//
// A refusal is counted and logged, at most one line per limit every few seconds, which tells how
// many that limit refused since its last line. Thread-safe: every operation takes the admission's
// own lock, so connections of several io threads may share one.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server_limits.h"

namespace qfu {

// The limits that refuse someone, in the order of their counters.
enum class AdmissionLimit { connections, per_address, waiting, sessions, downloads };
inline constexpr std::size_t kAdmissionLimits = 5;
// "connections", "per_address", "waiting", "sessions", "downloads": the counters' names.
const char* admission_limit_name(AdmissionLimit limit);

// What a connection is busy with.
enum class ConnectionKind { waiting, session, download };

// Lines about one limit's refusals are at least this far apart.
inline constexpr std::chrono::seconds kRefusalLogInterval{5};

// What the per-address limit counts by: an IPv4 address (also one written as ::ffff:a.b.c.d), or
// the /64 of an IPv6 address.
struct AddressKey {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
  auto operator<=>(const AddressKey&) const = default;
};
AddressKey address_key(const boost::asio::ip::address& address);
// "203.0.113.7", or "2001:db8:1:2::/64".
std::string address_key_text(const AddressKey& key);

// An address as it counts here: an IPv4 address written as ::ffff:a.b.c.d becomes plain IPv4.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address);

// The client that a request from `peer` speaks for. When `peer` is one of `trusted` proxies, the
// X-Forwarded-For entries (`forwarded`: the headers' values joined by commas, in order) are read
// from the right: the first that is not a trusted proxy is the client; when every entry is one,
// the leftmost. An entry that is not an IP address ends the search there: the peer then counts.
// From any other peer the header is ignored.
boost::asio::ip::address forwarded_client(const boost::asio::ip::address& peer, std::string_view forwarded,
                                          const std::vector<boost::asio::ip::address>& trusted);

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Log = std::function<void(const std::string&)>;

  // Throws std::invalid_argument when a trusted proxy is not an IP address.
  Admission(const NewsServerLimits& limits, const std::vector<std::string>& trusted_proxies, Log log,
            Clock clock = [] { return std::chrono::steady_clock::now(); });
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // One connection's place; it gives the place back when it goes. An empty ticket holds none.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

    // A request has been read: it is to become `kind`. `forwarded`: its X-Forwarded-For values
    // joined by commas. Nothing when it is admitted; otherwise the limit that refused it (logged
    // and counted; the connection stays what it was, to be answered 503 and closed).
    std::optional<AdmissionLimit> admit_request(ConnectionKind kind, std::string_view forwarded);
    // The client the connection counts for now: the peer, or the forwarded client.
    boost::asio::ip::address client() const;
    explicit operator bool() const { return admission_ != nullptr; }

   private:
    friend class Admission;
    void release();
    std::shared_ptr<Admission> admission_;
    boost::asio::ip::address peer_, client_;
    AddressKey key_{};
    bool keyed_ = false;  // counted against key_ (never for a trusted proxy's own connection)
    ConnectionKind kind_ = ConnectionKind::waiting;
  };

  // A new connection from `peer`: its ticket, or nothing when a limit refuses it (logged and
  // counted; the caller closes the connection).
  std::optional<Ticket> admit_connection(const boost::asio::ip::address& peer);

  struct Counts {
    std::size_t waiting = 0, sessions = 0, downloads = 0;
    std::array<std::uint64_t, kAdmissionLimits> refused{};
    std::chrono::steady_clock::duration uptime{};
  };
  Counts counts() const;

 private:
  bool trusted(const boost::asio::ip::address& address) const;
  std::size_t& of_kind(ConnectionKind kind);
  // Counts a refusal of `who` by `limit`; returns the line to log, if one is due.
  std::optional<std::string> refuse_locked(AdmissionLimit limit, const std::string& who);
  void log_outside(std::optional<std::string> line) const;

  const NewsServerLimits limits_;
  std::vector<boost::asio::ip::address> trusted_;
  const Log log_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  std::size_t open_ = 0, waiting_ = 0, sessions_ = 0, downloads_ = 0;
  std::map<AddressKey, std::size_t> per_address_;  // only keys with open connections
  struct RefusalLog {
    std::uint64_t refused = 0;
    std::uint64_t unlogged = 0;  // refused since the last line
    std::optional<std::chrono::steady_clock::time_point> last_line;
  };
  std::array<RefusalLog, kAdmissionLimits> refusals_;
};

}  // namespace qfu
