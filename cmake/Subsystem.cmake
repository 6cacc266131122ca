# One static library per subsystem folder under src/, and one test program per folder under tests/.
# Sources are the folder's .cpp files; a file ending in _posix.cpp builds only on POSIX systems,
# one ending in _win32.cpp only on Windows.
function(qfu_sources out dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Each library sees its own headers and those of the libraries it links, nothing else: its folder
# under src/ is exposed as include/<library>/<folder> in the build tree (a link to the folder), and
# that include folder travels only through target_link_libraries. A header of a library that is
# not linked therefore fails to compile. DEPS are the libraries the library's headers use (passed
# on to whoever links it), PRIVATE_DEPS those only its sources use.
function(qfu_expose_headers name folder)
  set(dir ${PROJECT_BINARY_DIR}/include/${name})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${dir})
  else()
    target_include_directories(${name} PUBLIC ${dir})
  endif()
endfunction()

function(qfu_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  qfu_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  qfu_expose_headers(${name} ${folder})
endfunction()

# Tests of one subsystem: every *_test.cpp of the folder in one GoogleTest program.
# Each test may run for 30 s (the slowest take a few seconds; a hang ends there, not minutes later;
# 180 s under Wine);
# the tests that SLOW names (a GoogleTest filter, such as "Suite.Name:Other.*") get SLOW_TIMEOUT s.
function(qfu_subsystem_tests name)
  cmake_parse_arguments(ARG "" "SLOW;SLOW_TIMEOUT" "DEPS" ${ARGN})
  if(WIN32)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_test_win32.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_test_posix.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The tests' own code is compiled for debugging, not for speed: half the compile time of -O2, on
  # builds where the tests are most of the work. The code under test keeps its build's flags.
  if(NOT WIN32)
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qfu_test_support GTest::gmock_main)
  target_compile_definitions(${name} PRIVATE
    QFU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QFU_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QFU_APP_DIR="${QFU_APP_DIR}")
  if(WIN32)
    # The few POSIX calls that the shared test helpers make, supplied from Windows' own.
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/posix_shims_win32.h)
  endif()
  # Under Wine each test is a new Windows process, and those that use the COM ports take them one
  # at a time.
  # ctest itself runs them one at a time (RESOURCE_LOCK), so that their time counts only once they
  # run: a Windows session that hangs then costs its own limit, not that of every test queued
  # behind it.
  set(limit 30)
  set(discovery 60)
  set(lock)
  if(WIN32)
    set(limit 180)
    set(discovery 180)
    if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine_com_ports")
      set(lock RESOURCE_LOCK qfu_wine_com_ports)
    endif()
  endif()
  if(ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "-${ARG_SLOW}" PROPERTIES TIMEOUT ${limit} ${lock})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} TEST_FILTER "${ARG_SLOW}" PROPERTIES TIMEOUT ${ARG_SLOW_TIMEOUT} ${lock})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} PROPERTIES TIMEOUT ${limit} ${lock})
  endif()
endfunction()

# Links qfu_warnings to every library and program defined in the folder `dir` and below it.
function(qfu_link_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE qfu_warnings)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    qfu_link_warnings(${folder})
  endforeach()
endfunction()
