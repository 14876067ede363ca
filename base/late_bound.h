// The one home of the system calls the launcher looks up at run time rather
// than imports. The windowed image imports only the kernel and shell
// libraries, the console image the kernel alone, so the security functions
// (ADVAPI32), the window functions (USER32), the user's folders (USERENV)
// and in the console image the shell's (SHELL32) are found here, as are
// kernel functions that an older system may lack.
#pragma once

#include <windows.h>

// Loads the system library `name` (e.g. L"advapi32.dll") from the system
// folder only: never from the launcher's folder, the current folder or PATH,
// where a planted copy could lie. Null when it cannot be loaded.
HMODULE load_system_library(const wchar_t* name);

// The address of the export `name` of `module`, or null (also for a null
// module).
void* late_bound_address(HMODULE module, const char* name);

// The same, typed: fills `*out` and says whether it was found. Used to fill a
// table of function pointers, one line per function, so that a table is
// either whole or not used.
template <typename Function>
bool look_up(HMODULE module, const char* name, Function* out) {
    *out = reinterpret_cast<Function>(late_bound_address(module, name));
    return *out != nullptr;
}

// The function `function` of the system library `library` (loaded from the
// system folder only), or null.
void* system_function(const wchar_t* library, const char* function);

// The same, typed: false (and *out null) when it is missing.
template <typename Function>
bool look_up_system_function(const wchar_t* library, const char* function, Function* out) {
    *out = reinterpret_cast<Function>(system_function(library, function));
    return *out != nullptr;
}
