#pragma once
// One HTTP connection of a test's own to a server on loopback: requests written as raw text (so
// that a test can send whatever it likes, pipelined or cut), responses read one after the other
// from the same connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "services/loopback_sockets.h"

namespace qfu::test {

class RawHttpClient {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  explicit RawHttpClient(const std::string& address, int receive_buffer = 0)
      : socket_(connect_tcp(ioc_, address, receive_buffer)) {}

  void send(const std::string& raw) { boost::asio::write(socket_, boost::asio::buffer(raw)); }

  // The next response; `head`: one to a HEAD request, which has no body whatever its length says.
  Response read(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(std::uint64_t(1) << 30);
    parser.skip(head);
    boost::beast::http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // The header of the next response alone; its body is left to read_body_to_end.
  boost::beast::http::response_parser<boost::beast::http::empty_body>& read_header() {
    header_parser_.emplace();
    header_parser_->body_limit(std::uint64_t(1) << 40);
    boost::beast::http::read_header(socket_, buffer_, *header_parser_);
    return *header_parser_;
  }

  // Everything up to the server's close (what was buffered first): the bytes, and whether the
  // close came within `bound` of quiet (a reset counts as a close).
  std::string read_to_end(bool* closed = nullptr, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::string got = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    char chunk[65536];
    bool ended = false;
    for (;;) {
#ifdef _WIN32
      WSAPOLLFD p{socket_.native_handle(), POLLRDNORM, 0};
      if (WSAPoll(&p, 1, static_cast<int>(bound.count())) <= 0) break;
#else
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) break;
#endif
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      got.append(chunk, n);
      if (ec) {
        ended = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
        reset_ = ec == boost::asio::error::connection_reset;
        break;
      }
    }
    if (closed) *closed = ended;
    return got;
  }
  bool was_reset() const { return reset_; }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::empty_body>> header_parser_;
  bool reset_ = false;
};

// "GET /target HTTP/1.1" with a Host and the given header lines (each ending in CRLF).
inline std::string get_request(const std::string& target, const std::string& lines = "", const char* method = "GET",
                               const char* version = "HTTP/1.1") {
  return std::string(method) + " " + target + " " + version + "\r\nHost: test\r\n" + lines + "\r\n";
}

}  // namespace qfu::test
