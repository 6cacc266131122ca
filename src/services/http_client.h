#pragma once
// One HTTP GET of a whole answer. An https address is fetched with the server's certificate
// verified against the system's bundle of trusted certificate authorities. Only http and https
// addresses are fetched. A request that fails (address, connection, certificate, time limit)
// raises a Failure with the HTTP library's own text.

#include <chrono>
#include <string>

namespace qfu {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpGetLimits {
  std::chrono::seconds connect = std::chrono::seconds(15);
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time = std::chrono::seconds(30);
};

HttpAnswer http_get(const std::string& url, const HttpGetLimits& limits = {});

}  // namespace qfu
