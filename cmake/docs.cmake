# The docs target: the reference of the public interface (zelkalac.h, the
# version header and the Java classes of zelkalac.jar), built by Doxygen into
# BUILD/docs/html. Every warning fails it, an undocumented function, parameter
# or result among them, so the reference cannot fall behind the interface.
set(ZELKALAC_DOCS_HTML ${CMAKE_BINARY_DIR}/docs/html)

find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  message(STATUS "docs: no Doxygen found, the docs target is not available")
  return()
endif()

set(ZELKALAC_JAVA_DIR ${CMAKE_SOURCE_DIR}/java/src/main/java/com/brenvik/zelk)
# The plug-in's class, and the host's two callback interfaces that its methods
# take; the stand-in host's own Java API (Zelk) is not this package's.
set(ZELKALAC_DOCS_INPUT
    ${CMAKE_SOURCE_DIR}/plugin/zelkalac.h
    ${ZELKALAC_GENERATED_INCLUDE}/zelkalac_version.h
    ${ZELKALAC_JAVA_DIR}/ZELKALAC.java
    ${ZELKALAC_JAVA_DIR}/DownloadProc.java
    ${ZELKALAC_JAVA_DIR}/FileProcs.java)
list(JOIN ZELKALAC_DOCS_INPUT " " ZELKALAC_DOCS_INPUT_LIST)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)

# Doxygen writes its pages even when it then fails on a warning: they are
# written aside and take the place of the old ones only on success, so that a
# failed run leaves no pages to install.
add_custom_target(docs
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELKALAC_DOCS_HTML} ${ZELKALAC_DOCS_HTML}.new
  COMMAND Doxygen::doxygen ${CMAKE_BINARY_DIR}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -E rename ${ZELKALAC_DOCS_HTML}.new ${ZELKALAC_DOCS_HTML}
  DEPENDS ${ZELKALAC_DOCS_INPUT} ${CMAKE_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Doxygen: the reference of zelkalac.h and the Java classes in docs/html"
  VERBATIM)
