// The shell-folder numbers of unpack/path_template.cpp, for the native fuzz
// build (see windows.h beside this file).
#pragma once

#include "windows.h"

constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
