// One HTTP connection: its requests read one after the other (keep-alive, pipelined requests in
// turn) with bounded header, body and times, each answered with a status of its own or a file of
// the archives folder (file_answer.h, archive_sender.h), until the client closes, the bound on
// requests is reached or one is a WebSocket upgrade, which becomes a WsSession. The last response
// is followed by a lingering close (lingering_close.h). Over TLS the TLS handshake comes first,
// within the time of the first request.

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "archive_open.h"
#include "request_gate.h"
#include "archive_sender.h"
#include "file_answer.h"
#include "http_date.h"
#include "lingering_close.h"
#include "server_core.h"
#include "tls_identity.h"
#include "ws_session.h"

namespace qfu {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

using Clock = std::chrono::steady_clock;

using Request = http::request<http::string_body>;

// The Date of a response, formatted once a second.
const std::string& date_now() {
  thread_local HttpTime formatted{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text.empty() || now != formatted) {
    formatted = now;
    text = format_http_date(now);
  }
  return text;
}

// The Last-Modified of a file, formatted once for as long as one file is asked for again and again.
const std::string& last_modified_text(const FileVersion& version) {
  thread_local HttpTime formatted{};
  thread_local std::string text;
  const HttpTime modified = last_modified(version);
  if (text.empty() || modified != formatted) {
    formatted = modified;
    text = format_http_date(modified);
  }
  return text;
}

std::optional<std::string_view> header_of(const Request& req, http::field name) {
  const auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

template <class Stream>
class HttpExchange : public std::enable_shared_from_this<HttpExchange<Stream>> {
 public:
  HttpExchange(NewsServer::Impl& server, Stream stream, ConnectionSlot slot)
      : server_(server),
        slot_(std::move(slot)),
        stream_(std::move(stream)),
        buffer_(server.limits.max_header_bytes + server.limits.max_body_bytes + 1024),
        watchdog_(stream_.get_executor()) {
    beast::error_code ignored;
    tcp_layer().socket().set_option(tcp::no_delay(true), ignored);  // a header and its body go at once
  }

  void start() {
    first_byte_by_ = request_by_ = Clock::now() + server_.limits.request_timeout;
    if constexpr (kIsTls<Stream>) {
      // The TLS handshake counts as the start of the first request: it has the same time.
      read_by(first_byte_by_);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (self->read_ended(ec)) ++self->server_.counters.timed_out;
        if (ec) return;  // not TLS, or gone: the connection ends here
        self->read_request();
      });
    } else {
      read_request();
    }
  }

 private:
  // Waits for the first byte of the next request (the first one: within the request time from
  // the connection's start; a later one: within the keep-alive time), then reads the whole of it
  // within the request time. Line ends before a request are dropped.
  void read_request() {
    drop_blank_lines();
    if (buffer_.size() == 0) {
      read_by(first_byte_by_);
      stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
        self->buffer_.commit(n);
        if (self->read_ended(ec) && self->served_ == 0) ++self->server_.counters.timed_out;
        if (ec) return;  // gone, or quiet for too long: nothing of a request is lost
        self->read_request();
      });
      return;
    }
    if (served_ > 0 && !reading_) request_by_ = Clock::now() + server_.limits.request_timeout;
    reading_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(server_.limits.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(server_.limits.max_body_bytes);
    read_by(request_by_);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->read_ended(ec)) ec = beast::error::timeout;
      self->on_request(ec);
    });
  }

  // The time limits of the reads: one timer for the whole connection. It is set again only when it
  // must ring earlier than it is set for; otherwise it rings as set and is then set for the limit
  // of the read under way, if any. So a steady run of requests costs no timer operation each.
  void read_by(Clock::time_point limit) {
    tcp_layer().expires_never();  // the limit of a write before does not hold for the read
    read_limit_ = limit;
    if (!watch_armed_ || watch_at_ > limit) watch_until(limit);
  }
  // The read has ended with `ec`: true when it was cut by its time limit.
  bool read_ended(beast::error_code& ec) {
    read_limit_ = Clock::time_point::max();
    const bool timed_out = ec && read_timed_out_;
    read_timed_out_ = false;
    return timed_out;
  }
  void watch_until(Clock::time_point at) {
    watch_armed_ = true;
    watch_at_ = at;
    watchdog_.expires_at(at);  // a wait set before ends as aborted: it is of another round
    // Held weakly: an exchange that has handed its connection over ends now, with its timer.
    watchdog_.async_wait([weak = this->weak_from_this(), round = ++watch_round_](beast::error_code ec) {
      const auto self = weak.lock();
      if (!self || round != self->watch_round_) return;
      self->watch_armed_ = false;
      if (ec || self->read_limit_ == Clock::time_point::max()) return;  // no read under way
      if (Clock::now() < self->read_limit_) return self->watch_until(self->read_limit_);
      self->read_timed_out_ = true;
      beast::error_code ignored;
      self->tcp_layer().socket().cancel(ignored);  // the read ends as aborted, taken as its time out
    });
  }

  void drop_blank_lines() {
    const auto bytes = static_cast<const char*>(buffer_.data().data());
    std::size_t blank = 0;
    while (blank < buffer_.size() && (bytes[blank] == '\r' || bytes[blank] == '\n')) ++blank;
    buffer_.consume(blank);
  }

  void on_request(beast::error_code ec) {
    reading_ = false;
    version_ = 11;
    keep_alive_ = false;
    head_only_ = false;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return answer(http::status::request_header_fields_too_large, "request header too large\n");
    if (ec == http::error::body_limit) return answer(http::status::payload_too_large, "request body too large\n");
    if (ec == beast::error::timeout) {
      ++server_.counters.timed_out;
      return;
    }
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return answer(http::status::bad_request, "bad request\n");
    if (ec) return;  // the client went away

    const Request& req = parser_->get();
    ++served_;
    version_ = req.version();
    // A server that is stopping answers this request and takes no further one.
    keep_alive_ = req.keep_alive() && served_ < server_.limits.max_requests_per_connection && !server_.shutting_down;
    head_only_ = req.method() == http::verb::head;
    dispatch(req);
  }

  // Every request that was read whole comes here once, to be answered or handed over.
  void dispatch(const Request& req) {
    const bool upgrade = websocket::is_upgrade(req);
    const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
    std::filesystem::path path;
    FileVersion version;
    const ArchiveOpening opening = upgrade || !get_or_head ? ArchiveOpening::not_found
                                                           : open_archive(server_.options.archives, std::string(req.target()), path, file_, version);
    // refused by a limit, or /healthz
    if (!pass_request_gate(server_, stream_, slot_, req, opening == ArchiveOpening::opened)) return;
    if (upgrade) {
      start_ws_session(server_, std::move(stream_), std::move(slot_), parser_->release());
      return;
    }
    if (!get_or_head) return answer(http::status::method_not_allowed, "only GET and HEAD\n", "GET, HEAD");
    if (opening == ArchiveOpening::too_busy) return answer(http::status::service_unavailable, "too busy, try again later\n");
    if (opening != ArchiveOpening::opened) return answer(http::status::not_found, "not found\n");
    respond_with_file(req, path, version);
  }

  void respond_with_file(const Request& req, const std::filesystem::path& path, const FileVersion& version) {
    const FileConditions conditions{header_of(req, http::field::if_none_match),
                                    header_of(req, http::field::if_modified_since), header_of(req, http::field::range),
                                    header_of(req, http::field::if_range)};
    const FileAnswer plan = decide_file_answer(conditions, version);
    const std::string size = std::to_string(version.size);
    if (plan.kind == FileAnswer::Kind::unsatisfiable) {
      small_ = {};
      small_.set(http::field::content_range, "bytes */" + size);
      return answer(http::status::range_not_satisfiable, "range not satisfiable\n", nullptr, false);
    }
    // Written out directly: a file answer's few fields cost no allocation each.
    const http::status status = plan.kind == FileAnswer::Kind::not_modified ? http::status::not_modified
                                : plan.kind == FileAnswer::Kind::part     ? http::status::partial_content
                                                                          : http::status::ok;
    std::string header;
    header.reserve(320);
    header += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    header += std::to_string(static_cast<unsigned>(status));
    header += ' ';
    const auto reason = http::obsolete_reason(status);
    header.append(reason.data(), reason.size());
    header += "\r\n";
    if (version_ == 10 && keep_alive_) header += "Connection: keep-alive\r\n";
    if (version_ != 10 && !keep_alive_) header += "Connection: close\r\n";
    header += "Date: " + date_now() + "\r\nLast-Modified: " + last_modified_text(version) +
              "\r\nETag: " + strong_etag(version) + "\r\n";
    std::uint64_t body = 0;
    if (status != http::status::not_modified) {
      header += path.extension() == ".zip" ? "Content-Type: application/zip\r\n" : "Content-Type: application/octet-stream\r\n";
      header += "Accept-Ranges: bytes\r\n";
      if (plan.kind == FileAnswer::Kind::part)
        header += "Content-Range: bytes " + std::to_string(plan.first) + "-" + std::to_string(plan.first + plan.length - 1) +
                  "/" + size + "\r\n";
      header += "Content-Length: " + std::to_string(plan.length) + "\r\n";
      if (!head_only_) body = plan.length;
    }
    header += "\r\n";
    ArchiveSender<Stream>::send(server_, stream_, std::move(header), file_, plan.first, body,
                                [self = this->shared_from_this()](bool whole) {
                                  if (whole) self->after_response();
                                });
  }

  // A response of its own: `text` as its body (for a HEAD, its header alone); `fresh` false keeps
  // the fields already set in small_.
  void answer(http::status status, const char* text, const char* allow = nullptr, bool fresh = true) {
    if (fresh) small_ = {};
    small_.result(status);
    small_.version(version_);
    small_.keep_alive(keep_alive_);
    small_.set(http::field::date, date_now());
    small_.set(http::field::content_type, "text/plain");
    if (allow) small_.set(http::field::allow, allow);
    small_.body() = text;
    small_.prepare_payload();
    small_serializer_.emplace(small_);
    tcp_layer().expires_after(server_.limits.send_timeout);
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      self->server_.counters.bytes_sent += n;
      if (ec) return self->count_failed_send(ec);
      self->after_response();
    };
    if (head_only_)  // the same header as for a GET, without its body
      http::async_write_header(stream_, *small_serializer_, std::move(done));
    else
      http::async_write(stream_, *small_serializer_, std::move(done));
  }

  void count_failed_send(beast::error_code ec) {
    if (ec == beast::error::timeout) ++server_.counters.dropped;
  }

  void after_response() {
    beast::error_code ignored;
    file_.close(ignored);
    if (!keep_alive_ || server_.shutting_down) return close_after_response(std::move(stream_), std::move(slot_));
    first_byte_by_ = Clock::now() + server_.limits.keep_alive_timeout;
    read_request();
  }

  beast::tcp_stream& tcp_layer() { return beast::get_lowest_layer(stream_); }

  NewsServer::Impl& server_;
  ConnectionSlot slot_;
  Stream stream_;
  beast::flat_buffer buffer_;  // what came of the requests and was not read yet
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t served_ = 0;     // requests read
  Clock::time_point first_byte_by_, request_by_;
  net::steady_timer watchdog_;  // the reads' time limits (read_by)
  Clock::time_point watch_at_{}, read_limit_ = Clock::time_point::max();
  std::uint64_t watch_round_ = 0;
  bool watch_armed_ = false, read_timed_out_ = false;
  bool reading_ = false;       // a request has begun to arrive
  unsigned version_ = 11;      // of the request answered
  bool keep_alive_ = false;    // another request is read after the answer
  bool head_only_ = false;
  http::response<http::string_body> small_;
  std::optional<http::response_serializer<http::string_body>> small_serializer_;
  beast::file file_;
};

}  // namespace

void start_http_exchange(NewsServer::Impl& server, tcp::socket socket, ConnectionSlot slot) {
  if (std::shared_ptr<TlsIdentity> tls = server.tls_identity()) {
    // The context is shared by its connections: each holds it through its own OpenSSL handle.
    TlsStream stream(std::move(socket), tls->context());
    std::make_shared<HttpExchange<TlsStream>>(server, std::move(stream), std::move(slot))->start();
  } else {
    std::make_shared<HttpExchange<PlainStream>>(server, PlainStream(std::move(socket)), std::move(slot))->start();
  }
}

}  // namespace qfu
