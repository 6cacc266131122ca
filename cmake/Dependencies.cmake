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
find_package(Boost 1.74 REQUIRED)
if(WIN32)
  target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
endif()
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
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
