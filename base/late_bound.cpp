#include "base/late_bound.h"

HMODULE system_library(const wchar_t* name) {
    // A library already mapped from System32 (ntdll, kernel32 always are)
    // comes back without another load.
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* system_function(const wchar_t* library, const char* function) {
    const HMODULE module = system_library(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, function));
}
