# Cross build for 64-bit Windows with the posix thread model of mingw-w64
# (the win32 model has no std::mutex, which GoogleTest needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Libraries and headers come from the mingw root only (the build machine's
# would link into a Windows program), but CMake packages may come from the
# prefixes the user names too: with ONLY, -DCMAKE_PREFIX_PATH=/opt/x is
# searched as /usr/x86_64-w64-mingw32/opt/x, so an install of onefile (or
# any Windows library) outside the mingw root could only be found through
# <Package>_DIR. The mingw root is still searched first.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Installed, this file lies in <prefix>/lib/cmake/onefile beside the package,
# and a project configured with it finds that package with no flag at all:
# the prefix is searched after everything the user names (CMAKE_PREFIX_PATH,
# onefile_DIR, onefile_ROOT), so those still choose another install. In the
# source tree there is no package beside it and nothing is added.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/onefileConfig.cmake")
  get_filename_component(_onefile_toolchain_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  if(NOT _onefile_toolchain_prefix IN_LIST CMAKE_SYSTEM_PREFIX_PATH)
    list(APPEND CMAKE_SYSTEM_PREFIX_PATH "${_onefile_toolchain_prefix}")
  endif()
  unset(_onefile_toolchain_prefix)
endif()
