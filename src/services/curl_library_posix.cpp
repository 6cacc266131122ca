#include "services/curl_library.h"

#include "platform/shared_library.h"

namespace qfu {

namespace {

CurlLibrary load() {
  const SharedLibrary library({"libcurl.so.4", "libcurl.so"}, "HTTP library");
  CurlLibrary lib{};
  library.resolve("curl_global_init", lib.global_init);
  library.resolve("curl_easy_init", lib.easy_init);
  library.resolve("curl_easy_cleanup", lib.easy_cleanup);
  library.resolve("curl_easy_setopt", lib.easy_setopt);
  library.resolve("curl_easy_perform", lib.easy_perform);
  library.resolve("curl_easy_getinfo", lib.easy_getinfo);
  library.resolve("curl_easy_strerror", lib.easy_strerror);
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const CurlLibrary& curl_library() { return load_once(load); }

}  // namespace qfu
