#pragma once
// Raw clients of a server on loopback that come from an address of their choice (127.0.0.2 and
// the like: the whole of 127/8 is this machine's), for the limits that count by address.

#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "services/loopback_sockets.h"

namespace qfu::test {

// A TCP connection from `source` (an IPv4 address of 127/8) to 127.0.0.1:`port`.
inline boost::asio::ip::tcp::socket connect_from(boost::asio::io_context& ioc, const std::string& source,
                                                 unsigned short port, int receive_buffer = 0) {
  namespace ip = boost::asio::ip;
  ip::tcp::socket socket(ioc, ip::tcp::v4());
  if (receive_buffer > 0) socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
  socket.bind({ip::make_address(source), 0});
  socket.connect({ip::make_address("127.0.0.1"), port});
  return socket;
}

// The head of an answer: its status (0: the connection ended without one) and Retry-After.
struct AnswerHead {
  unsigned status = 0;
  std::string retry_after;
  std::string body;
};

// Sends `request` as it is and reads the answer's head, and its body unless it is 101.
inline AnswerHead ask(boost::asio::ip::tcp::socket& socket, const std::string& request) {
  namespace http = boost::beast::http;
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read_header(socket, buffer, parser, ec);
  if (ec) return {};
  AnswerHead head{parser.get().result_int(), std::string(parser.get()[http::field::retry_after]), {}};
  if (head.status != 101) {
    http::read(socket, buffer, parser, ec);
    head.body = parser.get().body();
  }
  return head;
}

// A WebSocket opening request for "/", with an X-Forwarded-For header when `forwarded` is given.
inline std::string upgrade_request(const std::optional<std::string>& forwarded = std::nullopt) {
  return "GET / HTTP/1.1\r\nHost: news\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         (forwarded ? "X-Forwarded-For: " + *forwarded + "\r\n" : std::string()) + "\r\n";
}

inline std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: news\r\n\r\n";
}

}  // namespace qfu::test
