// The shell's removal request, named by base/shell_calls.h, for the native
// fuzz build (see windows.h beside this file): only its name is needed.
#pragma once

#include "windows.h"

struct SHFILEOPSTRUCTW;
