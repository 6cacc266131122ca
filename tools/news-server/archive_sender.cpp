#include "archive_sender.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#if defined(__linux__)
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#define QFU_HAS_SENDFILE 1
#endif

namespace qfu {

namespace beast = boost::beast;

#ifdef QFU_HAS_SENDFILE
namespace {

// sendfile has no MSG_NOSIGNAL: writing to a connection the client has closed sends SIGPIPE to
// the writing thread, which ends a process that has not set it aside (the program ignores it;
// a process that runs the server in itself need not). So the threads that send archives keep it
// blocked, and take back one that came.
void block_sigpipe_in_this_thread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  blocked = true;
}

void take_back_sigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
}

}  // namespace
#endif

template <class Stream>
void ArchiveSender<Stream>::send(NewsServer::Impl& server, Stream& stream, std::string header, beast::file& file,
                                 std::uint64_t first, std::uint64_t length, Done done) {
  std::make_shared<ArchiveSender>(server, stream, std::move(header), file, first, length, std::move(done))->start();
}

template <class Stream>
ArchiveSender<Stream>::ArchiveSender(NewsServer::Impl& server, Stream& stream, std::string header, beast::file& file,
                                     std::uint64_t first, std::uint64_t length, Done done)
    : server_(server),
      stream_(stream),
      header_(std::move(header)),
      file_(file),
      offset_(first),
      remaining_(length),
      done_(std::move(done)),
      last_progress_(std::chrono::steady_clock::now()) {}

template <class Stream>
void ArchiveSender<Stream>::start() {
#ifdef QFU_HAS_SENDFILE
  if (!kIsTls<Stream> && remaining_ > 0) {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    beast::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) return finish(false);
    // Nearly always taken whole at once; the body follows it in the same packet.
    std::size_t sent = socket.send(net::buffer(header_), MSG_MORE, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) sent = 0, ec = {};
    if (ec) return finish(false);
    server_.counters.bytes_sent += sent;
    header_.erase(0, sent);
    if (header_.empty()) return send_pieces();
  }
#endif
  write_header();
}

template <class Stream>
void ArchiveSender<Stream>::write_header() {
  beast::get_lowest_layer(stream_).expires_after(server_.limits.send_timeout);
  net::async_write(stream_, net::buffer(header_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
    self->server_.counters.bytes_sent += n;
    if (ec) {
      if (ec == beast::error::timeout) ++self->server_.counters.dropped;
      return self->finish(false);
    }
    self->last_progress_ = std::chrono::steady_clock::now();
    if (self->remaining_ == 0) return self->finish(true);
#ifdef QFU_HAS_SENDFILE
    if (!kIsTls<Stream> && beast::get_lowest_layer(self->stream_).socket().non_blocking()) return self->send_pieces();
#endif
    beast::error_code seek;
    self->file_.seek(self->offset_, seek);
    if (seek) return self->finish(false);
    self->send_chunk();
  });
}

template <class Stream>
void ArchiveSender<Stream>::finish(bool whole) {
  if (Done done = std::exchange(done_, nullptr)) done(whole);
}

template <class Stream>
void ArchiveSender<Stream>::send_pieces() {
#ifdef QFU_HAS_SENDFILE
  if constexpr (kIsTls<Stream>) return send_chunk();  // never reached: TLS sends chunks
  block_sigpipe_in_this_thread();
  const int socket = beast::get_lowest_layer(stream_).socket().native_handle();
  std::uint64_t this_turn = 0;
  while (remaining_ > 0) {
    if (this_turn >= kSendfileTurnBytes)  // let the other connections have their turn
      return net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->send_pieces(); });
    off_t at = static_cast<off_t>(offset_);
    const ssize_t n = ::sendfile(socket, file_.native_handle(), &at,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kSendfileTurnBytes)));
    if (n > 0) {
      server_.counters.bytes_sent += static_cast<std::uint64_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
      remaining_ -= static_cast<std::uint64_t>(n);
      this_turn += static_cast<std::uint64_t>(n);
      sent_any_ = true;
      last_progress_ = std::chrono::steady_clock::now();
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return wait_for_room();
    if ((error == EINVAL || error == ENOSYS) && !sent_any_) {
      // A file system that cannot: read and write instead.
      beast::error_code ec;
      file_.seek(offset_, ec);
      return ec ? finish(false) : send_chunk();
    }
    if (error == EPIPE) take_back_sigpipe();
    return finish(false);  // 0: the file shrank; or the client went
  }
  finish(true);
#endif
}

// Waits until the socket takes more, but looks again every kSendRecheck: a readiness that came
// while this connection was not yet waiting (another thread of the server saw it) is not lost.
template <class Stream>
void ArchiveSender<Stream>::wait_for_room() {
  const auto quiet = std::chrono::steady_clock::now() - last_progress_;
  if (quiet >= server_.limits.send_timeout) {
    ++server_.counters.dropped;
    return finish(false);
  }
  const std::uint64_t wait = ++waits_;
  waiting_ = true;
  if (!recheck_) recheck_.emplace(stream_.get_executor());
  recheck_->expires_after(std::min<std::chrono::steady_clock::duration>(kSendRecheck, server_.limits.send_timeout - quiet));
  recheck_->async_wait([self = this->shared_from_this(), wait](beast::error_code ec) {
    if (ec || !self->waiting_ || wait != self->waits_) return;
    beast::error_code ignored;
    beast::get_lowest_layer(self->stream_).socket().cancel(ignored);  // the wait below ends, and sendfile is tried again
  });
  beast::get_lowest_layer(stream_).socket().async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](beast::error_code ec) {
    self->waiting_ = false;
    self->recheck_->cancel();
    if (ec && ec != net::error::operation_aborted) return self->finish(false);
    self->send_pieces();
  });
}

template <class Stream>
void ArchiveSender<Stream>::send_chunk() {
  if (remaining_ == 0) return finish(true);
  if (chunk_.empty()) chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kArchiveChunkBytes)));
  beast::error_code ec;
  const std::size_t got = file_.read(chunk_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk_.size())), ec);
  if (ec || got == 0) return finish(false);  // the file shrank or failed: a short body and a close
  beast::get_lowest_layer(stream_).expires_after(server_.limits.send_timeout);
  net::async_write(stream_, net::buffer(chunk_.data(), got), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
    self->server_.counters.bytes_sent += n;
    if (ec) {
      if (ec == beast::error::timeout) ++self->server_.counters.dropped;
      return self->finish(false);
    }
    self->remaining_ -= n;
    self->send_chunk();
  });
}

template class ArchiveSender<PlainStream>;
template class ArchiveSender<TlsStream>;

}  // namespace qfu
