// The one home of the system calls the launcher looks up at run time rather
// than imports. The image imports only the kernel and shell libraries, so
// the security functions (ADVAPI32) and the window functions (USER32) are
// found here, as are kernel functions that an older system may lack.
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
