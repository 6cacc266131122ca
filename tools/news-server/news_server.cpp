#include "news_server.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <stdexcept>

#include <boost/asio/dispatch.hpp>

#include "server_core.h"
#include "tls_identity.h"
#include "ws_session.h"

namespace qfu {

namespace {

void substitute(Json& value, const std::string& base) {  // depth bounded by check_catalogue
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at + base.size()))
      text.replace(at, 6, base);
    value = text;
  } else if (value.is_structured()) {
    for (auto& member : value) substitute(member, base);
  }
}

std::string cut(const std::string& text) { return text.substr(0, NewsServer::Impl::kKeptTextBytes); }

}  // namespace

ConnectionSlot::ConnectionSlot(NewsServer::Impl& server, Admission::Ticket ticket)
    : server_(&server), ticket_(std::move(ticket)) {
  ++server.connections;
}
ConnectionSlot::~ConnectionSlot() {
  if (server_) server_->connection_ended();
}

void NewsServer::Impl::connection_ended() {
  if (--connections == 0 && shutting_down) {
    std::lock_guard lock(idle_mutex);
    idle.notify_all();
  }
}

std::vector<std::shared_ptr<WsSession>> NewsServer::Impl::listed_sessions() {
  std::vector<std::shared_ptr<WsSession>> listed;
  std::lock_guard lock(sessions_mutex);
  listed.reserve(sessions.size());
  for (WsSession* session : sessions)  // one that is being destroyed gives nothing
    if (auto held = session->weak_from_this().lock()) listed.push_back(std::move(held));
  return listed;
}

void NewsServer::Impl::on_each_open_session(const std::function<void(WsSession&)>& f) {
  auto listed = std::make_shared<std::vector<std::shared_ptr<WsSession>>>(listed_sessions());
  {
    std::lock_guard lock(lifecycle);
    if (threads.empty()) {  // not running: nothing else touches the sessions
      for (auto& session : *listed)
        if (session->is_open()) f(*session);
      return;
    }
  }
  struct Round {
    std::atomic<std::size_t> left;
    std::promise<void> done;
  };
  auto round = std::make_shared<Round>();
  round->left = listed->size() + 1;
  auto one_done = [round] {
    if (--round->left == 0) round->done.set_value();
  };
  auto finished = round->done.get_future();
  // One task per io thread, each going through its share of the sessions: a session's strand
  // that is idle runs the call at once on that thread, so the fan-out costs no wake-up of a
  // thread per session.
  // The tasks own their copy of f: a stop() meanwhile ends the wait below while one may still run.
  auto call = std::make_shared<const std::function<void(WsSession&)>>(f);
  const std::size_t shares = std::min<std::size_t>(std::max(1u, options.threads), listed->size());
  for (std::size_t share = 0; share < shares; ++share)
    net::post(ioc, [share, shares, listed, call, one_done] {
      for (std::size_t i = share; i < listed->size(); i += shares) {
        const auto& session = (*listed)[i];
        net::dispatch(session->executor(), [session, call, one_done] {
          if (session->is_open()) (*call)(*session);
          one_done();
        });
      }
    });
  one_done();
  // Once stop() has stopped the io_context, what has not run never will.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (ioc.stopped()) return;
}

NewsServer::Impl::Impl(NewsServerOptions o) : options(std::move(o)) {}

void NewsServer::Impl::log(const std::string& line) const {
  if (options.log)
    options.log(line);
  else
    std::cerr << "news-server: " << line << std::endl;
}

void NewsServer::Impl::accept() {
  // `this`, not a shared pointer: the handler lives in the server's own io_context and must not
  // keep the server alive.
  // Each connection's socket gets a strand of its own: its handlers run one at a time, on any of
  // the io threads.
  acceptor.async_accept(net::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;  // stopping
    if (ec) {
      ++counters.accept_failures;
      ++failures_in_row;
      if (!accept_failing)
        log("cannot accept a connection: " + ec.message() + "; trying again every " +
            std::to_string(limits.accept_retry_pause.count()) + " ms");
      accept_failing = true;
      accept_retry.expires_after(limits.accept_retry_pause);
      accept_retry.async_wait([this](boost::system::error_code ec) {
        if (!ec) accept();
      });
      return;
    }
    if (accept_failing) {
      log("accepting connections again after " + std::to_string(failures_in_row) + " failed attempts");
      accept_failing = false;
      failures_in_row = 0;
    }
    ++counters.accepted;
    if (shutting_down) {  // the acceptor is being closed
      boost::system::error_code ignored;
      socket.close(ignored);
      return;
    }
    boost::system::error_code peer_gone;
    const auto peer = socket.remote_endpoint(peer_gone);
    std::optional<Admission::Ticket> ticket;
    if (!peer_gone) ticket = admission->admit_connection(peer.address());  // logs a refusal
    if (!ticket) {
      if (!peer_gone) ++counters.refused;
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // a message goes out when it is written
      start_http_exchange(*this, std::move(socket), ConnectionSlot(*this, std::move(*ticket)));
    }
    accept();
  });
}

void NewsServer::Impl::note_request(const std::string& msg) {
  ++counters.requests;
  std::lock_guard lock(mutex);
  if (received.size() < kKeptSample) received.push_back(cut(msg));
}

void NewsServer::Impl::note_protocols(const std::string& offered) {
  std::lock_guard lock(mutex);
  if (protocols.size() < kKeptSample) protocols.push_back(cut(offered));
}

SharedMessage NewsServer::Impl::message_of(const std::string& kind) const {
  std::lock_guard lock(mutex);
  return kind == "news" ? news_message : firmwares_message;
}

void NewsServer::Impl::build_messages_locked() {
  auto build = [&](const char* kind) {
    Json content = catalogue.value(kind, Json::array());
    substitute(content, base);
    return std::make_shared<const std::string>(Json{{"type", kind}, {"content", std::move(content)}}.dump());
  };
  news_message = build("news");
  firmwares_message = build("firmwares");
}

std::string NewsServer::Impl::host_for_links() const {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(options.host, ec);
  return !ec && address.is_v6() ? "[" + options.host + "]" : options.host;
}

NewsServer::NewsServer(NewsServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  set_catalogue(impl_->options.catalogue);
  impl_->options.catalogue = Json();  // kept once, in the served form
}

NewsServer::~NewsServer() { stop(); }

void NewsServer::start() {
  Impl& s = *impl_;
  std::lock_guard started(s.lifecycle);
  const auto address = net::ip::make_address(s.options.host);
  std::string base = s.options.public_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty() && address.is_unspecified())
    throw std::runtime_error("the host " + s.options.host +
                             " stands for every address: the archive links need a public URL");
  tcp::endpoint endpoint(address, s.options.port);
  try {
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(net::socket_base::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + s.options.host + " port " + std::to_string(s.options.port) + ": " +
                             e.code().message());
  }
  s.bound_port = s.acceptor.local_endpoint().port();
  {
    std::lock_guard lock(s.mutex);
    s.base = base.empty() ? std::string(s.tls ? "https://" : "http://") + s.host_for_links() + ":" + std::to_string(s.bound_port) : base;
    s.build_messages_locked();
  }
  net::post(s.accept_strand, [&s] { s.accept(); });
  for (unsigned i = 0; i < std::max(1u, s.options.threads); ++i)
    s.threads.emplace_back([impl = impl_] {
      for (;;) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {  // one connection's fault must not end the server
          impl->log(std::string("a connection failed: ") + e.what());
        }
      }
    });
}

void NewsServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.idle_mutex);
    s.stop_requested = true;
    s.idle.notify_all();
  }
  std::lock_guard stopping(s.lifecycle);
  if (s.threads.empty()) return;
  s.ioc.stop();
  for (auto& thread : s.threads) thread.join();
  s.threads.clear();
  boost::system::error_code ignored;
  s.acceptor.close(ignored);
}

bool NewsServer::shutdown(std::chrono::milliseconds bound) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.lifecycle);
    if (s.threads.empty()) return true;
  }
  s.shutting_down = true;
  net::post(s.accept_strand, [&s] {
    boost::system::error_code ignored;
    s.accept_retry.cancel();
    s.acceptor.close(ignored);
  });
  s.on_each_open_session([](WsSession& session) { session.go_away(); });
  bool ended;
  {
    std::unique_lock lock(s.idle_mutex);
    ended = s.idle.wait_for(lock, bound, [&s] { return s.connections == 0 || s.stop_requested; }) && s.connections == 0;
  }
  stop();
  return ended;
}

std::string NewsServer::host() const { return impl_->options.host; }
std::uint16_t NewsServer::port() const { return impl_->bound_port; }
std::string NewsServer::base_url() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->base;
}
std::string NewsServer::ws_server() const { return impl_->host_for_links() + ":" + std::to_string(impl_->bound_port); }

void NewsServer::set_tls_identity(std::shared_ptr<TlsIdentity> identity) {
  if (!identity) throw std::logic_error("a TLS server cannot become a plain one");
  std::lock_guard lock(impl_->mutex);
  if (!impl_->tls) throw std::logic_error("the server speaks no TLS: its identity cannot be replaced");
  impl_->tls = std::move(identity);
}

void NewsServer::set_catalogue(Json catalogue) {
  Impl& s = *impl_;
  check_catalogue(catalogue, "given");
  std::lock_guard updating(s.catalogue_update);
  s.digests.fill_in(catalogue, s.options.archives);
  std::lock_guard lock(s.mutex);
  s.catalogue = std::move(catalogue);
  if (!s.base.empty()) s.build_messages_locked();
}

Json NewsServer::catalogue() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->catalogue;
}

void NewsServer::push() {
  Impl& s = *impl_;
  SharedMessage news = s.message_of("news"), firmwares = s.message_of("firmwares");
  ++s.counters.pushes;
  s.on_each_open_session([news, firmwares](WsSession& session) {
    session.send(news, WsSession::Kind::news);
    session.send(firmwares, WsSession::Kind::firmwares);
  });
}

void NewsServer::push_raw(const std::string& text) {
  auto message = std::make_shared<const std::string>(text);
  impl_->on_each_open_session([message](WsSession& session) { session.send(message, WsSession::Kind::other); });
}

void NewsServer::close_all() {
  impl_->on_each_open_session([](WsSession& session) { session.close(); });
}

void NewsServer::set_deaf(bool deaf) { impl_->deaf = deaf; }

std::size_t NewsServer::session_count() const {
  std::lock_guard lock(impl_->sessions_mutex);
  return static_cast<std::size_t>(std::count_if(impl_->sessions.begin(), impl_->sessions.end(),
                                                [](WsSession* session) { return session->is_open(); }));
}

std::vector<std::string> NewsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::size_t NewsServer::request_count() const { return impl_->counters.requests; }

std::vector<std::string> NewsServer::offered_protocols() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->protocols;
}

NewsServerStats NewsServer::stats() const {
  const Impl& s = *impl_;
  NewsServerStats stats;
  stats.connections = s.connections;
  stats.accepted = s.counters.accepted;
  stats.refused = s.counters.refused;
  stats.accept_failures = s.counters.accept_failures;
  stats.dropped = s.counters.dropped;
  stats.timed_out = s.counters.timed_out;
  return stats;
}

}  // namespace qfu
