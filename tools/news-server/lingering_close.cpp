#include "lingering_close.h"

#include <array>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace qfu {

namespace {

class LingeringClose : public std::enable_shared_from_this<LingeringClose> {
 public:
  LingeringClose(tcp::socket socket, ConnectionSlot slot)
      : socket_(std::move(socket)), slot_(std::move(slot)), timer_(socket_.get_executor()) {}

  void start() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;  // gone already: closed when this goes
    timer_.expires_after(kLingerTime);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);  // the read below ends, and with it this
    });
    drain();
  }

 private:
  void drain() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->dropped_ += n;
      if (ec || self->dropped_ > kLingerBytes) {  // the end, or enough: closed as this goes
        self->timer_.cancel();
        return;
      }
      self->drain();
    });
  }

  tcp::socket socket_;
  ConnectionSlot slot_;
  net::steady_timer timer_;
  std::array<char, 4096> scratch_{};
  std::size_t dropped_ = 0;
};

}  // namespace

void close_after_response(tcp::socket socket, ConnectionSlot slot) {
  std::make_shared<LingeringClose>(std::move(socket), std::move(slot))->start();
}

void close_after_response(PlainStream stream, ConnectionSlot slot) {
  close_after_response(stream.release_socket(), std::move(slot));
}

void close_after_response(TlsStream stream, ConnectionSlot slot) {
  auto held = std::make_shared<TlsStream>(std::move(stream));
  auto slot_held = std::make_shared<ConnectionSlot>(std::move(slot));
  send_tls_close_notify(*held, kLingerTime, [held, slot_held](boost::system::error_code) {
    close_after_response(boost::beast::get_lowest_layer(*held).release_socket(), std::move(*slot_held));
  });
}

}  // namespace qfu
