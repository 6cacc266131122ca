#pragma once
// A shared library opened while the program runs (POSIX), for a library that only one seldom-used
// feature needs: the program does not link it, so it costs nothing at start. The Windows program
// links such libraries in instead.

#include <initializer_list>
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

}  // namespace qfu
