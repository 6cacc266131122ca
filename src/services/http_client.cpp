#include "services/http_client.h"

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
  const HttpBodySink* sink = nullptr;
  std::chrono::steady_clock::time_point deadline;
  long status = 0;
  bool refused_status = false;  // an answer other than 200: its body is not read
  bool past_deadline = false;
  std::exception_ptr sink_failure;
};

std::size_t take_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.status == 0) t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status != 200) {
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

}  // namespace

long http_get(const std::string& url, const HttpBodySink& sink, const HttpGetLimits& limits) {
  const CurlLibrary& lib = curl_library();
  std::unique_ptr<CURL, EasyCleanup> curl(lib.easy_init());
  if (!curl) throw Failure("cannot start an HTTP request");
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  Transfer t;
  t.lib = &lib;
  t.curl = c;
  t.sink = &sink;
  t.deadline = std::chrono::steady_clock::now() + limits.whole_transfer;
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  // An address from the server never reads local files or speaks other protocols.
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  // The library's own whole-request limit, a little past ours, in case the progress calls stall.
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole_transfer.count() + 2000));
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_deadline);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Certificates and host names are verified (the library's defaults, stated here on purpose).
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, take_piece);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode code = lib.easy_perform(c);
  if (t.sink_failure) std::rethrow_exception(t.sink_failure);
  if (t.refused_status) return t.status;
  if (t.past_deadline || (code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() >= t.deadline))
    throw Failure("the download did not end within " + limit_text(limits.whole_transfer));
  if (code != CURLE_OK) throw Failure(error[0] ? std::string(error) : std::string(lib.easy_strerror(code)));
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  return t.status;
}

}  // namespace qfu
