#pragma once
// The functions of the HTTP library that the download uses. Only a remote upgrade needs the
// library, so it is not loaded at start: the first download loads it (on Windows it is linked
// into the program and this only hands out its functions).

#include <curl/curl.h>

namespace qfu {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
};

// The library, loaded and initialised once, on the first call. Throws Failure("cannot load the
// HTTP library: ...") when it is not there.
const CurlLibrary& curl_library();

}  // namespace qfu
