#pragma once
// A shared library opened while the program runs (POSIX), for a library that only one seldom-used
// feature needs: the program does not link it, so it costs nothing at start. The Windows program
// links such libraries in instead.

#include <initializer_list>
#include <mutex>
#include <string>

namespace qfu {

class SharedLibrary {
 public:
  // Opens the first of `names` that loads, for the life of the program (it is never closed).
  // Throws Failure("cannot load the <what>: <the loader's text>") when none does.
  SharedLibrary(std::initializer_list<const char*> names, std::string what);

  // Sets `function` to the library's function `name`; throws Failure("cannot load the <what>:
  // <name> is missing") when the library has no such function.
  template <class F>
  void resolve(const char* name, F& function) const {
    function = reinterpret_cast<F>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string what_;
};

// The functions that `load` gives (one struct type per library), loaded by the first call that
// succeeds. A failed load is tried again by the next call: the library may have been installed
// since.
template <class Functions>
const Functions& load_once(Functions (*load)()) {
  static std::mutex mutex;
  static Functions functions{};
  static bool loaded = false;
  std::lock_guard lock(mutex);
  if (!loaded) {
    functions = load();
    loaded = true;
  }
  return functions;
}

}  // namespace qfu
