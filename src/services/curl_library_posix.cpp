#include "services/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/failure.h"

namespace qfu {

namespace {

template <class F>
void resolve(void* handle, const char* name, F& function) {
  void* found = ::dlsym(handle, name);
  if (!found) throw Failure(std::string("cannot load the HTTP library: ") + name + " is missing");
  function = reinterpret_cast<F>(found);
}

CurlLibrary load() {
  void* handle = nullptr;
  for (const char* name : {"libcurl.so.4", "libcurl.so"})
    if ((handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
  if (!handle) {
    const char* why = ::dlerror();
    throw Failure(std::string("cannot load the HTTP library: ") + (why ? why : "libcurl.so.4"));
  }
  // Never closed: the library stays for the life of the program.
  CurlLibrary lib{};
  resolve(handle, "curl_global_init", lib.global_init);
  resolve(handle, "curl_easy_init", lib.easy_init);
  resolve(handle, "curl_easy_cleanup", lib.easy_cleanup);
  resolve(handle, "curl_easy_setopt", lib.easy_setopt);
  resolve(handle, "curl_easy_perform", lib.easy_perform);
  resolve(handle, "curl_easy_getinfo", lib.easy_getinfo);
  resolve(handle, "curl_easy_strerror", lib.easy_strerror);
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
