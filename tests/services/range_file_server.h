#pragma once
// A server of the tests' own on 127.0.0.1 that serves one file and answers "Range: bytes=N-" as
// the test makes it: as a careful server does (206 when "If-Range" still names the file, else the
// whole of it), not at all, or with the faults a server may have. One answer per connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "services/loopback_acceptor.h"

namespace qfu::test {

class RangeFileServer {
 public:
  using tcp = boost::asio::ip::tcp;
  struct Behaviour {
    // What answer k serves: the last of these stands for every later one.
    std::vector<std::string> bodies;
    std::function<std::string(int answer)> etag = [](int) { return std::string("\"v1\""); };  // "": none
    std::string last_modified;                                                               // "": none
    bool takes_ranges = true;      // says "Accept-Ranges: bytes" and answers a range with 206
    bool checks_if_range = true;   // a range whose If-Range no longer names the file gets it whole
    std::int64_t range_shift = 0;  // a 206 starts this many bytes away from the byte asked for
    std::int64_t total_shift = 0;  // and gives a total this far off
  };

  explicit RangeFileServer(Behaviour behaviour)
      : behaviour_(std::move(behaviour)),
        acceptor_([this](tcp::socket& s, const std::atomic<bool>&) { serve(s); }) {}

  unsigned short port() const { return acceptor_.port(); }

 private:
  void serve(tcp::socket& s) {
    boost::system::error_code ec;
    boost::asio::streambuf in;
    const std::size_t size = boost::asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    const std::string request(boost::asio::buffers_begin(in.data()), boost::asio::buffers_begin(in.data()) + size);
    const int answer = answers_++;
    const std::string& body = behaviour_.bodies[std::min<std::size_t>(answer, behaviour_.bodies.size() - 1)];
    const std::string etag = behaviour_.etag(answer);
    std::string head = "Content-Type: application/zip\r\n";
    if (!etag.empty()) head += "ETag: " + etag + "\r\n";
    if (!behaviour_.last_modified.empty()) head += "Last-Modified: " + behaviour_.last_modified + "\r\n";
    if (behaviour_.takes_ranges) head += "Accept-Ranges: bytes\r\n";

    const std::optional<std::uint64_t> from = header_number(request, "Range: bytes=");
    const std::string if_range = header(request, "If-Range: ");
    const bool same_file = if_range.empty() || if_range == etag || if_range == behaviour_.last_modified;
    if (behaviour_.takes_ranges && from && (same_file || !behaviour_.checks_if_range)) {
      if (*from >= body.size()) {
        put(s, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n" + head + "\r\n");
        return;
      }
      const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(*from) + behaviour_.range_shift);
      const auto total = static_cast<std::uint64_t>(static_cast<std::int64_t>(body.size()) + behaviour_.total_shift);
      head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
              std::to_string(total) + "\r\n";
      put(s, "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size() - first) + "\r\n" + head +
                 "\r\n" + body.substr(static_cast<std::size_t>(first)));
      return;
    }
    put(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + head + "\r\n" + body);
  }

  static std::string header(const std::string& request, const std::string& name) {
    const std::size_t at = request.find("\r\n" + name);
    if (at == std::string::npos) return {};
    const std::size_t start = at + 2 + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
  }
  static std::optional<std::uint64_t> header_number(const std::string& request, const std::string& name) {
    const std::string value = header(request, name);
    if (value.empty()) return std::nullopt;
    return std::stoull(value);
  }
  static void put(tcp::socket& s, const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
  }

  Behaviour behaviour_;
  std::atomic<int> answers_{0};
  LoopbackAcceptor acceptor_;  // last: its threads use what is above
};

}  // namespace qfu::test
