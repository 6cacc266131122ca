#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/failure.h"

namespace qfu {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names, std::string what) : what_(std::move(what)) {
  for (const char* name : names)
    if ((handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) return;
  const char* why = ::dlerror();
  throw Failure("cannot load the " + what_ + ": " + (why ? why : "not found"));
}

void* SharedLibrary::symbol(const char* name) const {
  void* found = ::dlsym(handle_, name);
  if (!found) throw Failure("cannot load the " + what_ + ": " + name + " is missing");
  return found;
}

}  // namespace qfu
