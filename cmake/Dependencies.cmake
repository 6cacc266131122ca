# Every outside library comes from the system's packages (scripts/packages-build.txt).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TCLTK REQUIRED IMPORTED_TARGET tcl tk)
if(NOT WIN32)
  pkg_check_modules(LIBSERIALPORT REQUIRED IMPORTED_TARGET libserialport)
endif()
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
if(WIN32)
  # Windows: the libraries of scripts/windows' cache (cmake/windows-x86_64.cmake); libzip is static
  # there and uses Windows' own cryptography.
  target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
  target_link_libraries(PkgConfig::LIBZIP INTERFACE z bcrypt advapi32)
endif()
# The cryptography of the digests and signatures (src/platform/crypto_library.h); static on
# Windows.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(WIN32)
  target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
endif()
find_package(Boost 1.74 REQUIRED)
if(WIN32)
  target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
endif()
# The news connection's TLS (wss://). On Windows: scripts/windows' static build, which needs the
# system's sockets and certificate store (the roots are read from it, src/services/tls_roots_win32.cpp).
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL 3.0 REQUIRED)
if(WIN32)
  target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 gdi32 crypt32)
endif()
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
# A library that only a seldom-used feature needs. Linux loads it when the feature is first used
# (src/platform/shared_library.h), so only its headers are used at build time; the Windows program
# links it in. `target` is what the feature's code links.
function(qfu_loaded_when_used target windows_target)
  add_library(${target} INTERFACE)
  if(WIN32)
    target_link_libraries(${target} INTERFACE ${windows_target})
  else()
    target_include_directories(${target} INTERFACE ${ARGN})
  endif()
endfunction()
qfu_loaded_when_used(qfu_http_library CURL::libcurl ${CURL_INCLUDE_DIRS})       # the first download
qfu_loaded_when_used(qfu_archive_library PkgConfig::LIBZIP ${LIBZIP_INCLUDE_DIRS})  # the first archive

# The diagnostic log. On Windows: spdlog and fmt as the cache built them (static). Elsewhere both
# are compiled into the program from their headers, so that the C++ runtime is the only C++
# library that the program would share with others, and that one is linked in too
# (qfu_link_runtime).
add_library(qfu_log INTERFACE)
if(WIN32)
  target_link_libraries(qfu_log INTERFACE spdlog::spdlog)
else()
  target_compile_definitions(qfu_log INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY=1)
  target_link_libraries(qfu_log INTERFACE Threads::Threads)
endif()

# Links the C++ runtime into a program, which then starts without loading it and keeps only the
# parts it uses resident. Not under the sanitizers, whose run-time must see the runtime's
# allocation functions as a shared library's; on Windows every program is linked statically.
function(qfu_link_runtime target)
  if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(QFU_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
