#pragma once
// One HTTP GET whose body is handed on piece by piece as it arrives, so that no answer is ever
// held whole. An https address is fetched with the server's certificate verified against the
// system's bundle of trusted certificate authorities: on POSIX systems the file that SSL_CERT_FILE
// names and the folder that SSL_CERT_DIR names when they are set, as for the news connection.
// Only http and https addresses are fetched.
// A request that fails (address, connection, certificate, slow transfer) raises a Failure with
// the HTTP library's own text; one that the network cut raises an HttpCut, a Failure as well.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/limit_text.h"

namespace qfu {

struct HttpGetLimits {
  std::chrono::seconds connect = std::chrono::seconds(15);
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time = std::chrono::seconds(30);
  // The whole request, from the first connection attempt to the last byte; a trickle that
  // never drops below the slow-transfer limit ends here.
  std::chrono::milliseconds whole_transfer = std::chrono::minutes(10);
};

// Takes the body of a 200 answer in pieces of up to a few hundred KiB. A failure thrown here
// ends the transfer and is raised again by http_get.
using HttpBodySink = std::function<void(std::string_view piece)>;

// Returns the status code. Only the body of a 200 answer is read (into `sink`); any other answer
// ends as soon as its status is known.
long http_get(const std::string& url, const HttpBodySink& sink, const HttpGetLimits& limits = {});

// A request that the network cut after it was sent: the connection was reset, or closed before
// the answer was whole, or the answer stalled below the slow-transfer limit. The text is the HTTP
// library's; another attempt may get the rest. (A connection that cannot be made, a refused
// certificate or the whole-transfer limit are plain Failures.)
class HttpCut : public Failure {
 public:
  explicit HttpCut(const std::string& text, std::source_location where = std::source_location::current())
      : Failure(text, where) {}
};

// What the head of an answer says about its body, for a download that may have to be resumed.
// Texts are the headers' values without the blanks around them, empty when a header is absent.
struct HttpAnswerHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string accept_ranges, etag, last_modified, content_range;
};

// The rest of a body from byte `from` on ("Range: bytes=<from>-"), sent with "If-Range:
// <if_range>" so that a server whose file has changed answers 200 with the whole new one.
struct HttpRange {
  std::uint64_t from = 0;
  std::string if_range;
};

struct HttpGetRequest {
  std::string url;
  std::optional<HttpRange> range;  // with a range, the body of a 206 answer is read as well
  // Sees the head of an answer whose body is read, once it is complete and before the first piece
  // of the body. A failure thrown here ends the transfer and is raised again by http_get.
  std::function<void(const HttpAnswerHead&)> head;
  // The end of the whole-transfer limit, when this request is one attempt of several that share
  // it; none: the limit counts from this request's start.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// As above, for `request`: the body of a 200 answer, or of a 206 one to a range, goes to `sink`.
long http_get(const HttpGetRequest& request, const HttpBodySink& sink, const HttpGetLimits& limits = {});

}  // namespace qfu
