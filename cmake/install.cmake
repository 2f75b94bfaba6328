# cmake --install BUILD --prefix PREFIX:
#   lib/libzelkalac.so, include/zelkalac.h         the plug-in and its header,
#   include/zelkalac_version.h                     with the version macros
#   lib/cmake/zelkalac/                            find_package(zelkalac CONFIG): zelkalac::zelkalac
#   lib/pkgconfig/zelkalac.pc                      pkg-config --cflags --libs zelkalac
#   share/java/zelkalac.jar                        the Java classes
#   bin/zelkalac                                   the command-line tool
#   share/man/man1/zelkalac.1                      its manual page (when help2man is there)
#   share/bash-completion/completions/zelkalac,    its completions for bash, zsh and fish
#   share/zsh/site-functions/_zelkalac,
#   share/fish/vendor_completions.d/zelkalac.fish
#   lib/zelkalac/libzelk.so, include/zelkalac/zelk.h
#                                                  the stand-in host, private to this package:
#                                                  for the tool and for building here only
#   share/doc/zelkalac/                            LICENSE, CHANGELOG.md, and html/ when the
#                                                  docs target has been built
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The plug-in's own version, as it reports it to the host (project()).
set(ZELKALAC_VERSION ${PROJECT_VERSION})
set(ZELKALAC_HOST_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zelkalac)
set(ZELKALAC_HOST_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelkalac)
set(ZELKALAC_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelkalac)

# Users of zelkalac::zelkalac call the host too, so the plug-in's link
# interface carries the host. The installed targets take their headers from
# the prefix; in the build tree the host's stay those of stand_in_host/include.
target_link_libraries(zelkalac PUBLIC zelk)
target_include_directories(zelkalac INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(zelk PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/stand_in_host/include>;$<INSTALL_INTERFACE:${ZELKALAC_HOST_INCLUDEDIR}>")

install(TARGETS zelkalac EXPORT zelkalacTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zelk EXPORT zelkalacTargets
        LIBRARY DESTINATION ${ZELKALAC_HOST_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/plugin/zelkalac.h ${ZELKALAC_GENERATED_INCLUDE}/zelkalac_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/stand_in_host/include/zelk.h DESTINATION ${ZELKALAC_HOST_INCLUDEDIR})
if(TARGET zelkalac_cli)
  install(TARGETS zelkalac_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zelkalac_tags LIBRARY DESTINATION ${ZELKALAC_HOST_LIBDIR})
  install(FILES ${CMAKE_BINARY_DIR}/manual/zelkalac.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          OPTIONAL)
  install(FILES ${CMAKE_BINARY_DIR}/manual/zelkalac
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${CMAKE_BINARY_DIR}/manual/_zelkalac DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${CMAKE_BINARY_DIR}/manual/zelkalac.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
if(TARGET zelk_java)
  get_target_property(ZELKALAC_JAR zelk_java JAR_FILE)
  install(FILES ${ZELKALAC_JAR} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()

install(EXPORT zelkalacTargets NAMESPACE zelkalac:: DESTINATION ${ZELKALAC_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zelkalacConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zelkalacConfig.cmake INSTALL_DESTINATION ${ZELKALAC_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zelkalacConfigVersion.cmake
  VERSION ${ZELKALAC_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zelkalacConfig.cmake
              ${CMAKE_BINARY_DIR}/zelkalacConfigVersion.cmake
        DESTINATION ${ZELKALAC_CMAKEDIR})

# The pkg-config file finds the prefix from its own folder (${pcfiledir}), so
# that a moved install still works, as the CMake package does.
file(RELATIVE_PATH ZELKALAC_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
install(CODE "
  set(ZELKALAC_PC_TO_PREFIX \"${ZELKALAC_PC_TO_PREFIX}\")
  set(ZELKALAC_VERSION ${ZELKALAC_VERSION})
  set(ZELKALAC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZELKALAC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZELKALAC_HOST_LIBDIR \"${ZELKALAC_HOST_LIBDIR}\")
  set(ZELKALAC_HOST_INCLUDEDIR \"${ZELKALAC_HOST_INCLUDEDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/zelkalac.pc.in\"
                 \"${CMAKE_BINARY_DIR}/zelkalac.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/zelkalac.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The reference of the public interface, only if the docs target was built.
install(DIRECTORY ${ZELKALAC_DOCS_HTML}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html OPTIONAL)
