# The tools that run on the build machine (the packing tool, and the native
# tests of the platform-free code) are a project of their own, built with the
# host compiler. On Windows the host compiler is the target one; elsewhere
# this keeps the mingw toolchain out of it.
include(ExternalProject)

set(ONEFILE_HOST_BINARY_DIR "${CMAKE_BINARY_DIR}/host")
ExternalProject_Add(host_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/host"
  BINARY_DIR "${ONEFILE_HOST_BINARY_DIR}"
  # The native tests of `build` use the GUI ready launcher of this build.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             -DONEFILE_READY_LAUNCHER=${CMAKE_BINARY_DIR}/launchers/onefile-launcher-gui.exe
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${ONEFILE_HOST_BINARY_DIR}/packer/onefile-pack${CMAKE_HOST_EXECUTABLE_SUFFIX}")

set(ONEFILE_PACKER "${ONEFILE_HOST_BINARY_DIR}/packer/onefile-pack${CMAKE_HOST_EXECUTABLE_SUFFIX}"
    CACHE FILEPATH "The packing tool that turns an application folder into a bundle")
