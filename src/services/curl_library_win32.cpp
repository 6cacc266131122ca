#include "services/curl_library.h"

#include <mutex>

namespace qfu {

// The Windows program links the library in.
const CurlLibrary& curl_library() {
  static const CurlLibrary lib{(curl_global_init), (curl_easy_init), (curl_easy_cleanup), (curl_easy_setopt),
                               (curl_easy_perform), (curl_easy_getinfo), (curl_easy_strerror)};
  static std::once_flag once;
  std::call_once(once, [] { lib.global_init(CURL_GLOBAL_DEFAULT); });
  return lib;
}

}  // namespace qfu
