#pragma once
// Windows builds of the tests: the POSIX calls that tests of both platforms make, done with the C
// runtime's own. Included ahead of every test source of a Windows build.

#ifdef _WIN32

#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstring>

// Makes a new folder from a template ending in XXXXXX, as POSIX mkdtemp does.
inline char* mkdtemp(char* pattern) {
  std::size_t size = std::strlen(pattern) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char* x = pattern + size - 7;
    std::memcpy(x, "XXXXXX", 6);
    if (_mktemp_s(pattern, size) != 0) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

#endif
