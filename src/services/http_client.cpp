#include "services/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/failure.h"
#include "services/curl_library.h"

namespace qfu {

namespace {

// Large pieces: the sink writes each one to its file in one go.
constexpr long kReceiveBuffer = 512 * 1024;

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_library().easy_cleanup(curl); }
};

struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const HttpGetRequest* request = nullptr;
  const HttpBodySink* sink = nullptr;
  std::chrono::steady_clock::time_point deadline;
  long status = 0;
  bool refused_status = false;  // an answer whose body is not read
  bool past_deadline = false;
  HttpAnswerHead head;
  bool head_complete = false;
  std::exception_ptr sink_failure;

  bool body_wanted() const { return status == 200 || (status == 206 && request->range); }
};

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Takes one line of an answer's head: a status line starts a new head (an interim 1xx answer's
// is left behind), a blank line ends it.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head = HttpAnswerHead();
    t.head_complete = false;
    return line.size();
  }
  if (t.head_complete) return line.size();  // a chunked body's trailer
  if (trimmed(line).empty()) {
    long status = 0;
    t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();
    t.status = status;
    t.head.status = status;
    t.head_complete = true;
    if (!t.body_wanted() || !t.request->head) return line.size();
    try {
      t.request->head(t.head);
    } catch (...) {
      t.sink_failure = std::current_exception();
      return 0;
    }
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (same_name(name, "Content-Length")) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size() && !value.empty()) t.head.content_length = length;
  } else if (same_name(name, "Accept-Ranges")) {
    t.head.accept_ranges = value;
  } else if (same_name(name, "ETag")) {
    t.head.etag = value;
  } else if (same_name(name, "Last-Modified")) {
    t.head.last_modified = value;
  } else if (same_name(name, "Content-Range")) {
    t.head.content_range = value;
  }
  return line.size();
}

std::size_t take_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.status == 0) t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (!t.body_wanted()) {
    t.refused_status = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    (*t.sink)(std::string_view(data, size * count));
  } catch (...) {
    t.sink_failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

int check_deadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() < t.deadline) return 0;
  t.past_deadline = true;
  return 1;
}

// Whether a failed request was cut by the network once it had been sent: what another attempt
// may mend, unlike an address, a connection or a certificate that fails before.
bool cut_by_network(const CurlLibrary& lib, CURL* c, CURLcode code) {
  long sent = 0;
  lib.easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
  switch (code) {
    case CURLE_PARTIAL_FILE:  // closed before the announced length
    case CURLE_RECV_ERROR:    // reset while receiving
    case CURLE_GOT_NOTHING:   // closed before any answer
    case CURLE_HTTP2_STREAM:  // the stream reset
      return true;
    case CURLE_SEND_ERROR:          // reset while the request went out
    case CURLE_OPERATION_TIMEDOUT:  // stalled below the slow-transfer limit (or the connection timed out)
      return sent > 0;
    default:
      return false;
  }
}

}  // namespace

long http_get(const std::string& url, const HttpBodySink& sink, const HttpGetLimits& limits) {
  return http_get(HttpGetRequest{url, std::nullopt, {}, std::nullopt}, sink, limits);
}

long http_get(const HttpGetRequest& request, const HttpBodySink& sink, const HttpGetLimits& limits) {
  const std::string& url = request.url;
  const CurlLibrary& lib = curl_library();
  std::unique_ptr<CURL, EasyCleanup> curl(lib.easy_init());
  if (!curl) throw Failure("cannot start an HTTP request");
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  Transfer t;
  t.lib = &lib;
  t.curl = c;
  t.request = &request;
  t.sink = &sink;
  const auto now = std::chrono::steady_clock::now();
  t.deadline = request.deadline.value_or(now + limits.whole_transfer);
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now),
                             std::chrono::milliseconds(1));
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  // An address from the server never reads local files or speaks other protocols.
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  // The library's own whole-request limit, a little past ours, in case the progress calls stall.
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count() + 2000));
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_deadline);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Certificates and host names are verified (the library's defaults, stated here on purpose).
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifndef _WIN32
  // The roots that the news connection trusts (OpenSSL's default places, which SSL_CERT_FILE and
  // SSL_CERT_DIR replace), so that one set of authorities serves both. Windows: the system's store.
  for (const auto& [variable, option] : {std::pair{"SSL_CERT_FILE", CURLOPT_CAINFO}, std::pair{"SSL_CERT_DIR", CURLOPT_CAPATH}}) {
    const char* place = std::getenv(variable);
    if (place && *place) lib.easy_setopt(c, option, place);
  }
#endif
  lib.easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, take_piece);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  std::string range, if_range;
  // The header list is built here rather than with the library's list functions: the library
  // only reads it while the request runs.
  curl_slist if_range_header{};
  if (request.range) {
    range = std::to_string(request.range->from) + "-";
    lib.easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (!request.range->if_range.empty()) {
      if_range = "If-Range: " + request.range->if_range;
      if_range_header.data = if_range.data();
      lib.easy_setopt(c, CURLOPT_HTTPHEADER, &if_range_header);
    }
  }
  CURLcode code = lib.easy_perform(c);
  if (t.sink_failure) std::rethrow_exception(t.sink_failure);
  if (t.refused_status) return t.status;
  if (t.past_deadline || (code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() >= t.deadline))
    throw Failure("the download did not end within " + limit_text(limits.whole_transfer));
  if (code != CURLE_OK) {
    std::string text = error[0] ? std::string(error) : std::string(lib.easy_strerror(code));
    if (cut_by_network(lib, c, code)) throw HttpCut(text);
    throw Failure(text);
  }
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  return t.status;
}

}  // namespace qfu
