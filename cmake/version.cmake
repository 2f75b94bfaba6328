# The version header, generated from project(... VERSION ...): the macros a C
# program tests, and the number the plug-in's information record reports to
# the host, one byte per component (2.4.0.3 is 0x02040003).
set(ZELKALAC_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)

set(ZELKALAC_VERSION_NUMBER "0x")
foreach(part MAJOR MINOR PATCH TWEAK)
  set(value "${PROJECT_VERSION_${part}}")
  if(NOT value MATCHES "^[0-9]+$" OR value GREATER 255)
    message(FATAL_ERROR "the version ${PROJECT_VERSION} needs four components of 0 to 255")
  endif()
  math(EXPR byte "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${byte}" 2 -1 byte)
  string(LENGTH "${byte}" digits)
  if(digits LESS 2)
    string(PREPEND byte "0")
  endif()
  string(APPEND ZELKALAC_VERSION_NUMBER "${byte}")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/plugin/zelkalac_version.h.in
               ${ZELKALAC_GENERATED_INCLUDE}/zelkalac_version.h @ONLY)
