# Cross-builds for 64-bit Windows with mingw-w64 (posix threads, for std::thread) on a Linux host.
# QFU_WIN_DEPS (a cache variable, or the environment variable of that name) is the prefix that holds
# the cross-built libraries; scripts/windows fills it. Programs built here run under Wine: test
# discovery and ctest start them through a small wrapper written next to the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QFU_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QFU_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QFU_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QFU_MINGW}-windres)

if(NOT QFU_WIN_DEPS AND DEFINED ENV{QFU_WIN_DEPS})
  set(QFU_WIN_DEPS "$ENV{QFU_WIN_DEPS}")
endif()
set(QFU_WIN_DEPS "${QFU_WIN_DEPS}" CACHE PATH "Prefix of the cross-built dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QFU_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QFU_MINGW})
if(QFU_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QFU_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${QFU_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is Debian's mingw package, linked statically (its import library would want zlib1.dll).
set(ZLIB_LIBRARY /usr/${QFU_MINGW}/lib/libz.a CACHE FILEPATH "zlib for Windows")
set(ZLIB_INCLUDE_DIR /usr/${QFU_MINGW}/include CACHE PATH "zlib's headers for Windows")

# The C and C++ runtimes and winpthread go into each program, so that a program needs no DLL
# beside it but Tcl's and Tk's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Runs a Windows program under Wine with the project's own prefix, quietly, finding the
# dependencies' DLLs.
if(QFU_WIN_DEPS AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(QFU_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")
  file(WRITE "${CMAKE_BINARY_DIR}/wine-run"
    "#!/bin/sh\n"
    "export WINEPREFIX=\"\${WINEPREFIX:-${QFU_WINE_PREFIX}}\" WINEDEBUG=-all WINEDLLOVERRIDES=\"mscoree,mshtml=\"\n"
    "export WINEPATH=\"${QFU_WIN_DEPS}/bin\"\n"
    "exec wine \"$@\"\n")
  file(CHMOD "${CMAKE_BINARY_DIR}/wine-run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()
