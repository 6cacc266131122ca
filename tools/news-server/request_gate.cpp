#include "request_gate.h"

#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>


namespace qfu {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// One short answer, written on the stream taken from the exchange; then the connection closes.
template <class Stream>
class GateAnswer : public std::enable_shared_from_this<GateAnswer<Stream>> {
 public:
  GateAnswer(NewsServer::Impl& server, Stream stream, ConnectionSlot slot)
      : server_(server), stream_(std::move(stream)), slot_(std::move(slot)) {}

  void send(http::response<http::string_body> response, bool head_only) {
    response_ = std::move(response);
    response_.keep_alive(false);
    response_.prepare_payload();
    serializer_.emplace(response_);
    beast::get_lowest_layer(stream_).expires_after(server_.limits.send_timeout);
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      self->server_.counters.bytes_sent += n;
      if (ec == beast::error::timeout) ++self->server_.counters.dropped;
      if constexpr (kIsTls<Stream>) {
        if (!ec) return send_tls_close_notify(self->stream_, kLingerTime, [self](beast::error_code) { self->end_sending(); });
      }
      self->end_sending();
    };
    if (head_only)
      http::async_write_header(stream_, *serializer_, std::move(done));
    else
      http::async_write(stream_, *serializer_, std::move(done));
  }

 private:
  void end_sending() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  NewsServer::Impl& server_;
  Stream stream_;
  ConnectionSlot slot_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

ConnectionKind kind_of(const http::request<http::string_body>& request, bool names_archive) {
  if (beast::websocket::is_upgrade(request)) return ConnectionKind::session;
  if (request.method() == http::verb::get && names_archive) return ConnectionKind::download;
  return ConnectionKind::waiting;  // a short answer
}

std::string forwarded_of(const http::request<http::string_body>& request) {
  std::string joined;
  for (auto [at, end] = request.equal_range("X-Forwarded-For"); at != end; ++at) {
    if (!joined.empty()) joined += ',';
    joined.append(at->value().data(), at->value().size());
  }
  return joined;
}

bool asks_for_health(const http::request<http::string_body>& request) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) return false;
  const std::string_view target(request.target().data(), request.target().size());
  return target.substr(0, target.find('?')) == "/healthz";
}

const char* refusal_text(AdmissionLimit limit) {
  switch (limit) {
    case AdmissionLimit::sessions: return "too many news clients, try again later\n";
    case AdmissionLimit::downloads: return "too many downloads, try again later\n";
    default: return "too many connections from your address, try again later\n";
  }
}

}  // namespace

Json health_report(const NewsServer::Impl& server) {
  const Admission::Counts counts = server.admission->counts();
  Json refused = Json::object();
  for (std::size_t i = 0; i < kAdmissionLimits; ++i)
    refused[admission_limit_name(static_cast<AdmissionLimit>(i))] = counts.refused[i];
  return {{"status", "ok"},
          {"uptime_seconds", std::chrono::duration_cast<std::chrono::seconds>(counts.uptime).count()},
          {"accepted", server.counters.accepted.load()},
          {"connections", {{"waiting", counts.waiting}, {"sessions", counts.sessions}, {"downloads", counts.downloads}}},
          {"refused", std::move(refused)},
          {"pushes", server.counters.pushes.load()},
          {"bytes_sent", server.counters.bytes_sent.load()},
          {"dropped", server.counters.dropped.load()},
          {"timed_out", server.counters.timed_out.load()}};
}

template <class Stream>
bool pass_request_gate(NewsServer::Impl& server, Stream& stream, ConnectionSlot& slot,
                       const http::request<http::string_body>& request, bool names_archive) {
  const bool health = asks_for_health(request);
  const ConnectionKind kind = health ? ConnectionKind::waiting : kind_of(request, names_archive);
  const std::optional<AdmissionLimit> refused = slot.ticket().admit_request(kind, forwarded_of(request));
  if (!refused && !health) return true;

  http::response<http::string_body> response;
  response.version(11);
  if (refused) {
    response.result(http::status::service_unavailable);
    response.set(http::field::content_type, "text/plain");
    response.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
    response.body() = refusal_text(*refused);
  } else {
    response.result(http::status::ok);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = health_report(server).dump() + "\n";
  }
  std::make_shared<GateAnswer<Stream>>(server, std::move(stream), std::move(slot))
      ->send(std::move(response), request.method() == http::verb::head);
  return false;
}

template bool pass_request_gate(NewsServer::Impl&, PlainStream&, ConnectionSlot&, const http::request<http::string_body>&,
                                bool);
template bool pass_request_gate(NewsServer::Impl&, TlsStream&, ConnectionSlot&, const http::request<http::string_body>&,
                                bool);

}  // namespace qfu
