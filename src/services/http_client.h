#pragma once
// One HTTP GET whose body is handed on piece by piece as it arrives, so that no answer is ever
// held whole. An https address is fetched with the server's certificate verified against the
// system's bundle of trusted certificate authorities. Only http and https addresses are fetched.
// A request that fails (address, connection, certificate, slow transfer) raises a Failure with
// the HTTP library's own text.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace qfu
