// One HTTP request: read with bounded header, body and time; answered with a status of its own,
// an archive streamed from disk one chunk at a time, or handed over as a WebSocket session.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "archive_path.h"
#include "request_gate.h"
#include "server_core.h"
#include "ws_session.h"

namespace qfu {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  HttpExchange(NewsServer::Impl& server, tcp::socket socket, ConnectionSlot slot)
      : server_(server),
        slot_(std::move(slot)),
        stream_(std::move(socket)),
        buffer_(server.limits.max_header_bytes + server.limits.max_body_bytes + 1024) {}

  void start() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(server_.limits.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(server_.limits.max_body_bytes);
    stream_.expires_after(server_.limits.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

 private:
  void on_request(beast::error_code ec) {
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

    auto& req = parser_->get();
    head_only_ = req.method() == http::verb::head;
    if (!pass_request_gate(server_, stream_, slot_, req)) return;  // refused by a limit, or /healthz
    if (websocket::is_upgrade(req)) {
      auto session = std::make_shared<WsSession>(server_, std::move(stream_), std::move(slot_));
      session->start(parser_->release());
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return answer(http::status::method_not_allowed, "only GET and HEAD\n", "GET, HEAD");
    const auto path = archive_file(server_.options.archives, std::string(req.target()));
    if (!path) return answer(http::status::not_found, "not found\n");
    const std::u8string name = path->u8string();  // the file layer takes UTF-8 on every system
    file_.open(reinterpret_cast<const char*>(name.c_str()), beast::file_mode::scan, ec);
    if (ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system)
      return answer(http::status::service_unavailable, "too busy, try again later\n");  // it is there
    const std::uint64_t size = ec ? 0 : file_.size(ec);
    if (ec) return answer(http::status::not_found, "not found\n");

    header_.result(http::status::ok);
    header_.version(req.version());
    header_.keep_alive(false);
    header_.set(http::field::content_type, path->extension() == ".zip" ? "application/zip" : "application/octet-stream");
    header_.content_length(size);
    remaining_ = size;
    const bool head_only = head_only_;
    serializer_.emplace(header_);
    stream_.expires_after(server_.limits.send_timeout);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this(), head_only](beast::error_code ec, std::size_t n) {
      self->server_.counters.bytes_sent += n;
      if (ec) return self->count_failed_send(ec);
      if (head_only) return self->finish();
      self->send_chunk();
    });
  }

  void send_chunk() {
    if (remaining_ == 0) return finish();
    if (chunk_.empty()) chunk_.resize(kArchiveChunkBytes);
    beast::error_code ec;
    const std::size_t got = file_.read(chunk_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk_.size())), ec);
    if (ec || got == 0) return;  // the file shrank or failed: the client sees a short body and a close
    stream_.expires_after(server_.limits.send_timeout);
    net::async_write(stream_, net::buffer(chunk_.data(), got), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->server_.counters.bytes_sent += n;
      if (ec) return self->count_failed_send(ec);
      self->remaining_ -= n;
      self->send_chunk();
    });
  }

  void answer(http::status status, const char* text, const char* allow = nullptr) {
    small_.result(status);
    small_.version(11);
    small_.keep_alive(false);
    small_.set(http::field::content_type, "text/plain");
    if (allow) small_.set(http::field::allow, allow);
    small_.body() = text;
    small_.prepare_payload();
    small_serializer_.emplace(small_);
    stream_.expires_after(server_.limits.send_timeout);
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->server_.counters.bytes_sent += n;
      if (ec) return self->count_failed_send(ec);
      self->finish();
    };
    if (head_only_)  // the same header as for a GET, without its body
      http::async_write_header(stream_, *small_serializer_, std::move(done));
    else
      http::async_write(stream_, *small_serializer_, std::move(done));
  }

  void count_failed_send(beast::error_code ec) {
    if (ec == beast::error::timeout) ++server_.counters.dropped;
  }

  void finish() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  NewsServer::Impl& server_;
  ConnectionSlot slot_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool head_only_ = false;
  http::response<http::string_body> small_;
  std::optional<http::response_serializer<http::string_body>> small_serializer_;
  http::response<http::empty_body> header_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  beast::file file_;
  std::vector<char> chunk_;
  std::uint64_t remaining_ = 0;
};

}  // namespace

void start_http_exchange(NewsServer::Impl& server, tcp::socket socket, ConnectionSlot slot) {
  std::make_shared<HttpExchange>(server, std::move(socket), std::move(slot))->start();
}

}  // namespace qfu
