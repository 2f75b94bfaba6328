# What the plug-in carries out of the build: no run path, no path of this
# machine, a build id, and its debug information in a file of its own.

# Release: -O3, whatever the toolchain's default, measured against -O2 (fewer
# instructions per sample on multichannel files, the same on stereo).
target_compile_options(zelkalac_objects PRIVATE $<$<CONFIG:Release>:-O3>)

# The plug-in imports the host by the name libzelk.so and must find it where
# the application's loader looks, never in a folder of the build machine (a run
# path into the build tree would load whatever libzelk.so someone put there).
# Every program that loads the plug-in here has loaded the host first.
set_target_properties(zelkalac PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
# The build id names the exact library in crash reports and finds its debug file.
target_link_options(zelkalac PRIVATE -Wl,--build-id)
# Source and build paths in debug information (and in any __FILE__) relative
# to the tree, so that no path of this machine is written into the library.
target_compile_options(zelkalac_objects PRIVATE
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# Optimised builds keep the debug information beside the library, in
# libzelkalac.so.debug (which is not installed), found by gdb through the debug
# link and the build id; the library itself has none.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND CMAKE_OBJCOPY)
  target_compile_options(zelkalac_objects PRIVATE $<$<CONFIG:Release>:-g>)
  add_custom_command(TARGET zelkalac POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:zelkalac>
            $<TARGET_FILE_NAME:zelkalac>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug
            --add-gnu-debuglink=$<TARGET_FILE_NAME:zelkalac>.debug $<TARGET_FILE_NAME:zelkalac>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:zelkalac>
    BYPRODUCTS ${CMAKE_BINARY_DIR}/libzelkalac.so.debug
    VERBATIM)
endif()
