#pragma once
// Small raw clients of the news server for its tests: a TCP connection, a WebSocket driven step by
// step, and a read until the server closes.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace qfu::test {

// Whether something (data, or the peer's end) arrives on `socket` within `bound`.
inline bool readable_within(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds bound) {
#ifdef _WIN32
  WSAPOLLFD p{socket.native_handle(), POLLRDNORM, 0};
  return WSAPoll(&p, 1, static_cast<INT>(bound.count())) > 0;
#else
  pollfd p{socket.native_handle(), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(bound.count())) > 0;
#endif
}

// A TCP connection to "HOST:PORT". A `receive_buffer` (bytes) keeps what the kernel takes in for
// a client that does not read small, so that the server's own bounds come into play.
inline boost::asio::ip::tcp::socket connect_tcp(boost::asio::io_context& ioc, const std::string& address,
                                                int receive_buffer = 0) {
  const auto colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  boost::asio::ip::tcp::resolver resolver(ioc);
  const auto endpoint = resolver.resolve(host, address.substr(colon + 1)).begin()->endpoint();
  boost::asio::ip::tcp::socket socket(ioc, endpoint.protocol());
  if (receive_buffer > 0) socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
  socket.connect(endpoint);
  return socket;
}

// A WebSocket client of the test's own, driven step by step (it reads only when told to).
inline boost::beast::websocket::stream<boost::asio::ip::tcp::socket> connect_ws(boost::asio::io_context& ioc,
                                                                                const std::string& address,
                                                                                int receive_buffer = 0) {
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(connect_tcp(ioc, address, receive_buffer));
  ws.handshake(address, "/");
  ws.text(true);
  return ws;
}

// Reads from `socket` until the peer closes it (true) or nothing comes for `bound` (false).
inline bool reads_to_end(boost::asio::ip::tcp::socket& socket, std::size_t* received = nullptr,
                         std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  char chunk[65536];
  for (;;) {
    if (!readable_within(socket, bound)) return false;
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    if (received) *received += n;
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

}  // namespace qfu::test
