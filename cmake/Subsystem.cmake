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

function(qfu_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  qfu_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Tests of one subsystem: every *_test.cpp of the folder in one GoogleTest program.
# Each test may run for 30 s (the slowest take a few seconds; a hang ends there, not minutes later);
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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qfu_test_support GTest::gmock_main)
  target_compile_definitions(${name} PRIVATE
    QFU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QFU_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QFU_APP_DIR="${QFU_APP_DIR}")
  if(WIN32)
    # The few POSIX calls that the shared test helpers make, supplied from Windows' own.
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/posix_shims_win32.h)
  endif()
  if(ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SLOW}" PROPERTIES TIMEOUT 30)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SLOW}" PROPERTIES TIMEOUT ${ARG_SLOW_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 30)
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
