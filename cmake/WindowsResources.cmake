# The Windows programs' own description, compiled into each program with windres (CMake's RC
# language, which the Windows toolchain enables at project()): the icon (resources/tool.ico, icon
# 1, the one Explorer shows), the version information that Explorer's properties and the "Apps"
# list read, and the manifest (packaging/windows/quorlen-upgrador.manifest). The installer
# (packaging/windows) takes the same names and version from ${CMAKE_BINARY_DIR}/installer/product.nsh,
# written here.
#
#   qfu_add_windows_resources(<target> [DESCRIPTION <text>])
#
# adds them to a program, from any folder of the build; DESCRIPTION is its FileDescription
# (default: the product's name). Elsewhere than on Windows it does nothing.
include_guard(GLOBAL)

if(WIN32)
  set(QFU_COMPANY_NAME "Quorlen Firmware Upgrador maintainers" CACHE STRING
    "The maker named in the Windows programs' version information and in the installer (Publisher)")
  set(QFU_LEGAL_COPYRIGHT "Copyright (C) the Quorlen Firmware Upgrador maintainers" CACHE STRING
    "The copyright line of the Windows programs' version information")
endif()

# The product's name, and the folder of the resource script, the manifest and the installer.
macro(qfu_windows_product)
  set(QFU_PRODUCT_NAME "Quorlen Firmware Upgrador")
  get_filename_component(QFU_WINDOWS_PACKAGING_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/windows ABSOLUTE)
endmacro()

# The four numbers of the project's version (missing parts 0), joined by `separator`.
function(qfu_version_numbers out separator)
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(n "${PROJECT_VERSION_${part}}")
    if(n STREQUAL "")
      set(n 0)
    endif()
    list(APPEND numbers ${n})
  endforeach()
  list(JOIN numbers "${separator}" numbers)
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

# A text as a string of a resource script: a backslash is an escape there, a double quote doubled.
function(qfu_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A text as a string of an installer script: $ and " escaped as NSIS wants them.
function(qfu_nsis_string out text)
  string(REPLACE "$" "$$" text "${text}")
  string(REPLACE "\"" "$\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(qfu_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  qfu_windows_product()
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${QFU_PRODUCT_NAME}")
  endif()
  qfu_version_numbers(QFU_VERSION_NUMBERS ",")
  qfu_rc_string(QFU_RC_PRODUCT "${QFU_PRODUCT_NAME}")
  qfu_rc_string(QFU_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  qfu_rc_string(QFU_RC_COMPANY "${QFU_COMPANY_NAME}")
  qfu_rc_string(QFU_RC_COPYRIGHT "${QFU_LEGAL_COPYRIGHT}")
  set(QFU_RC_INTERNAL_NAME ${target})
  set(QFU_RC_ICON ${PROJECT_SOURCE_DIR}/resources/tool.ico)
  set(QFU_RC_MANIFEST ${QFU_WINDOWS_PACKAGING_DIR}/quorlen-upgrador.manifest)
  # The name the program is built under (OriginalFilename), known when the build is generated.
  set(QFU_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/windows-resources)
  configure_file(${QFU_WINDOWS_PACKAGING_DIR}/quorlen-upgrador.rc.in ${dir}/${target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.in)
  # windres reports no dependencies: a changed icon or manifest compiles the script again.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${QFU_RC_ICON};${QFU_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # tests/packaging reads them back from each program.
  set_property(GLOBAL APPEND PROPERTY QFU_WINDOWS_RESOURCE_PROGRAMS ${target})
endfunction()

function(qfu_write_installer_product)
  qfu_windows_product()
  qfu_version_numbers(QFU_VERSION_DOTTED ".")
  qfu_nsis_string(QFU_NSIS_PRODUCT "${QFU_PRODUCT_NAME}")
  qfu_nsis_string(QFU_NSIS_COMPANY "${QFU_COMPANY_NAME}")
  qfu_nsis_string(QFU_NSIS_COPYRIGHT "${QFU_LEGAL_COPYRIGHT}")
  configure_file(${QFU_WINDOWS_PACKAGING_DIR}/product.nsh.in ${CMAKE_BINARY_DIR}/installer/product.nsh @ONLY)
endfunction()
if(WIN32)
  qfu_write_installer_product()
endif()
