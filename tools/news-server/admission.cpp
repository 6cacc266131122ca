#include "admission.h"

#include <algorithm>
#include <stdexcept>

namespace qfu {

namespace ip = boost::asio::ip;

namespace {

const char* const kOptions[kAdmissionLimits] = {"--max-connections", "--max-connections-per-address", "--max-waiting",
                                                 "--max-sessions", "--max-downloads"};

std::size_t index(AdmissionLimit limit) { return static_cast<std::size_t>(limit); }

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// One X-Forwarded-For entry: "203.0.113.7", "203.0.113.7:4711", "2001:db8::1" or
// "[2001:db8::1]:4711".
std::optional<ip::address> entry_address(std::string_view entry) {
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry = entry.substr(0, entry.find(':'));
  }
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(entry), ec);
  if (ec) return std::nullopt;
  return plain_address(address);
}

}  // namespace

const char* admission_limit_name(AdmissionLimit limit) {
  static const char* const names[kAdmissionLimits] = {"connections", "per_address", "waiting", "sessions", "downloads"};
  return names[index(limit)];
}

ip::address plain_address(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

AddressKey address_key(const ip::address& given) {
  const ip::address address = plain_address(given);
  AddressKey key;
  if (address.is_v4()) {
    key.v4 = true;
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.begin() + 8, key.bytes.begin());  // the /64
  }
  return key;
}

std::string address_key_text(const AddressKey& key) {
  if (key.v4) return ip::address_v4({key.bytes[0], key.bytes[1], key.bytes[2], key.bytes[3]}).to_string();
  return ip::address_v6(key.bytes).to_string() + "/64";
}

ip::address forwarded_client(const ip::address& peer, std::string_view forwarded, const std::vector<ip::address>& trusted) {
  const ip::address from = plain_address(peer);
  const auto is_trusted = [&](const ip::address& a) { return std::find(trusted.begin(), trusted.end(), a) != trusted.end(); };
  if (!is_trusted(from)) return from;
  std::optional<ip::address> client;
  while (!trimmed(forwarded).empty()) {
    const auto comma = forwarded.rfind(',');
    const std::string_view entry = trimmed(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1));
    forwarded = comma == std::string_view::npos ? std::string_view() : forwarded.substr(0, comma);
    if (entry.empty()) continue;
    const auto address = entry_address(entry);
    if (!address) break;  // not written by a proxy of ours: whatever lies left of it is no better
    client = address;
    if (!is_trusted(*address)) break;
  }
  return client.value_or(from);
}

Admission::Admission(const NewsServerLimits& limits, const std::vector<std::string>& trusted_proxies, Log log, Clock clock)
    : limits_(limits), log_(std::move(log)), clock_(std::move(clock)), started_(clock_()) {
  for (const std::string& text : trusted_proxies) {
    boost::system::error_code ec;
    const ip::address address = ip::make_address(text, ec);
    if (ec) throw std::invalid_argument("a trusted proxy is an IP address such as 127.0.0.1, not " + text);
    trusted_.push_back(plain_address(address));
  }
}

bool Admission::trusted(const ip::address& address) const {
  return std::find(trusted_.begin(), trusted_.end(), plain_address(address)) != trusted_.end();
}

std::size_t& Admission::of_kind(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::session: return sessions_;
    case ConnectionKind::download: return downloads_;
    case ConnectionKind::waiting: break;
  }
  return waiting_;
}

std::optional<std::string> Admission::refuse_locked(AdmissionLimit limit, const std::string& who) {
  RefusalLog& r = refusals_[index(limit)];
  ++r.refused;
  const auto now = clock_();
  if (r.last_line && now - *r.last_line < kRefusalLogInterval) {
    ++r.unlogged;
    return std::nullopt;
  }
  static const char* const what[kAdmissionLimits] = {"a connection from ", "a connection from ", "a connection from ",
                                                     "a WebSocket session for ", "a download for "};
  const std::size_t values[kAdmissionLimits] = {limits_.max_connections, limits_.max_connections_per_address,
                                                limits_.max_waiting, limits_.max_sessions, limits_.max_downloads};
  std::string line = std::string("refused ") + what[index(limit)] + who + ": " + kOptions[index(limit)] + " " +
                     std::to_string(values[index(limit)]) + " reached";
  if (r.unlogged > 0) line += "; " + std::to_string(r.unlogged) + " more refused by it since the last such line";
  r.unlogged = 0;
  r.last_line = now;
  return line;
}

void Admission::log_outside(std::optional<std::string> line) const {
  if (line && log_) log_(*line);
}

std::optional<Admission::Ticket> Admission::admit_connection(const ip::address& peer) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    const ip::address from = plain_address(peer);
    const AddressKey key = address_key(from);
    const bool keyed = !trusted(from);
    const auto held = per_address_.find(key);
    if (keyed && held != per_address_.end() && held->second >= limits_.max_connections_per_address)
      line = refuse_locked(AdmissionLimit::per_address, address_key_text(key));
    else if (waiting_ >= limits_.max_waiting)
      line = refuse_locked(AdmissionLimit::waiting, from.to_string());
    else if (open_ >= limits_.max_connections)
      line = refuse_locked(AdmissionLimit::connections, from.to_string());
    else {
      ++open_;
      ++waiting_;
      if (keyed) ++per_address_[key];
      Ticket ticket;
      ticket.admission_ = shared_from_this();
      ticket.peer_ = ticket.client_ = from;
      ticket.key_ = key;
      ticket.keyed_ = keyed;
      return ticket;
    }
  }
  log_outside(std::move(line));
  return std::nullopt;
}

std::optional<AdmissionLimit> Admission::Ticket::admit_request(ConnectionKind kind, std::string_view forwarded) {
  if (!admission_) return std::nullopt;
  Admission& a = *admission_;
  std::optional<std::string> line;
  std::optional<AdmissionLimit> refused;
  {
    std::lock_guard lock(a.mutex_);
    const ip::address client = forwarded_client(peer_, forwarded, a.trusted_);
    const AddressKey key = address_key(client);
    const bool keyed = !a.trusted(client);
    if (keyed && (!keyed_ || key != key_)) {  // counts for a client of its own from now on
      const auto held = a.per_address_.find(key);
      if (held != a.per_address_.end() && held->second >= a.limits_.max_connections_per_address) {
        refused = AdmissionLimit::per_address;
        line = a.refuse_locked(*refused, address_key_text(key));
      }
    }
    if (!refused && kind != kind_) {
      if (kind == ConnectionKind::session && a.sessions_ >= a.limits_.max_sessions)
        refused = AdmissionLimit::sessions;
      else if (kind == ConnectionKind::download && a.downloads_ >= a.limits_.max_downloads)
        refused = AdmissionLimit::downloads;
      if (refused) line = a.refuse_locked(*refused, client.to_string());
    }
    if (!refused) {
      if (keyed_ && (!keyed || key != key_) && --a.per_address_[key_] == 0) a.per_address_.erase(key_);
      if (keyed && (!keyed_ || key != key_)) ++a.per_address_[key];
      key_ = key;
      keyed_ = keyed;
      client_ = client;
      --a.of_kind(kind_);
      ++a.of_kind(kind);
      kind_ = kind;
    }
  }
  a.log_outside(std::move(line));
  return refused;
}

ip::address Admission::Ticket::client() const {
  if (!admission_) return {};
  std::lock_guard lock(admission_->mutex_);
  return client_;
}

Admission::Ticket& Admission::Ticket::operator=(Ticket&& other) noexcept {
  if (this == &other) return *this;
  release();
  admission_ = std::move(other.admission_);
  other.admission_.reset();
  peer_ = other.peer_;
  client_ = other.client_;
  key_ = other.key_;
  keyed_ = other.keyed_;
  kind_ = other.kind_;
  return *this;
}

void Admission::Ticket::release() {
  if (!admission_) return;
  {
    std::lock_guard lock(admission_->mutex_);
    --admission_->open_;
    --admission_->of_kind(kind_);
    if (keyed_) {
      const auto held = admission_->per_address_.find(key_);
      if (held != admission_->per_address_.end() && --held->second == 0) admission_->per_address_.erase(held);
    }
  }
  admission_.reset();
}

Admission::Counts Admission::counts() const {
  std::lock_guard lock(mutex_);
  Counts c;
  c.waiting = waiting_;
  c.sessions = sessions_;
  c.downloads = downloads_;
  for (std::size_t i = 0; i < kAdmissionLimits; ++i) c.refused[i] = refusals_[i].refused;
  c.uptime = clock_() - started_;
  return c;
}

}  // namespace qfu
