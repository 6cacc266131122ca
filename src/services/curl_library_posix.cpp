#include "services/curl_library.h"

#include <mutex>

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

const CurlLibrary& curl_library() {
  static std::mutex mutex;
  static CurlLibrary lib{};
  static bool loaded = false;
  // A failed load is tried again by the next download (the library may have been installed since).
  std::lock_guard lock(mutex);
  if (!loaded) {
    lib = load();
    loaded = true;
  }
  return lib;
}

}  // namespace qfu
