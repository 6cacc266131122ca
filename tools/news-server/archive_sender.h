#pragma once
// Sends the header of a file answer and a run of bytes of the open archive on a connection: on a
// plain connection on Linux with sendfile(2) (the header handed over first with MSG_MORE, so that
// the two leave as one; the kernel copies from the page cache, the socket in non-blocking mode,
// waiting for room with async_wait); over TLS and elsewhere read from disk and written one chunk
// at a time. Either way a client that takes nothing for the send timeout is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "server_core.h"
#include "server_stream.h"

namespace qfu {

template <class Stream>
class ArchiveSender : public std::enable_shared_from_this<ArchiveSender<Stream>> {
 public:
  // `done(true)` once every byte has been handed to the kernel, `done(false)` when the client
  // went, was dropped, or the file could not be read (it shrank): the connection must then end.
  // `stream` and `file` must outlive the sending: `done` is where their owner is kept.
  using Done = std::function<void(bool)>;
  static void send(NewsServer::Impl& server, Stream& stream, std::string header,
                   boost::beast::file& file, std::uint64_t first, std::uint64_t length, Done done);

  ArchiveSender(NewsServer::Impl& server, Stream& stream, std::string header,
                boost::beast::file& file, std::uint64_t first, std::uint64_t length, Done done);

 private:
  void start();
  void write_header();    // what of the header is left, then the body read and written
  void send_pieces();     // sendfile
  void wait_for_room();
  void send_chunk();      // read and write
  void finish(bool whole);

  NewsServer::Impl& server_;
  Stream& stream_;
  std::string header_;
  boost::beast::file& file_;
  std::uint64_t offset_, remaining_;
  Done done_;
  std::vector<char> chunk_;
  std::optional<net::steady_timer> recheck_;  // made by the first wait for room
  std::chrono::steady_clock::time_point last_progress_;
  std::uint64_t waits_ = 0;  // the wait that the recheck timer is for
  bool waiting_ = false;
  bool sent_any_ = false;   // sendfile has sent some
};

extern template class ArchiveSender<PlainStream>;
extern template class ArchiveSender<TlsStream>;

}  // namespace qfu
