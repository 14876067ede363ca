# The tools that run on the build machine (the packing tool, and the native
# tests of the floor and of the tool) are a project of their own, built with the
# host compiler. On Windows the host compiler is the target one; elsewhere
# this keeps the mingw toolchain out of it.
include(ExternalProject)

set(ONEFILE_HOST_BINARY_DIR "${PROJECT_BINARY_DIR}/host" CACHE INTERNAL "")
ExternalProject_Add(host_tools
  SOURCE_DIR "${ONEFILE_ROOT}/host"
  BINARY_DIR "${ONEFILE_HOST_BINARY_DIR}"
  # The native tests of `build` use the GUI ready launcher of this build;
  # they (and the fuzz replays) are built only for onefile's own build.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             -DONEFILE_READY_LAUNCHER=${PROJECT_BINARY_DIR}/launchers/onefile-launcher-gui.exe
             -DONEFILE_HOST_TESTS=${PROJECT_IS_TOP_LEVEL}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${ONEFILE_HOST_BINARY_DIR}/packer/onefile-pack${CMAKE_HOST_EXECUTABLE_SUFFIX}")

set(ONEFILE_PACKER "${ONEFILE_HOST_BINARY_DIR}/packer/onefile-pack${CMAKE_HOST_EXECUTABLE_SUFFIX}"
    CACHE FILEPATH "The packing tool that turns an application folder into a bundle")
