// The system functions the launcher calls without importing them: looked up
// at run time, from System32 alone, so that the image keeps importing only
// the kernel and shell libraries, a library planted beside the launcher or
// in the current folder is never loaded in their place, and a function a
// system lacks shows as null rather than as a failed start.
#pragma once

#include <windows.h>

// The system library `name` (e.g. L"advapi32.dll"), loaded from System32
// only; null when it cannot be.
HMODULE system_library(const wchar_t* name);

// The function `function` of the system library `library`, or null.
void* system_function(const wchar_t* library, const char* function);

// The same, typed: false (and *out null) when it is missing.
template <typename Function>
bool look_up_system_function(const wchar_t* library, const char* function, Function* out) {
    *out = reinterpret_cast<Function>(system_function(library, function));
    return *out != nullptr;
}
