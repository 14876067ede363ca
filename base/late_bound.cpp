#include "base/late_bound.h"

#include "base/wide_text.h"

namespace {

// A system folder path and a library name: far below the limit of a path.
constexpr UINT kSystemPathCapacity = MAX_PATH * 2;

}  // namespace

HMODULE load_system_library(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr) return module;
    // A system without the search flags refuses the call as a whole (invalid
    // parameter); it still takes a full path, which is searched nowhere.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    wchar_t path[kSystemPathCapacity];
    // Returns the length without the terminator, or the capacity needed when
    // the buffer is too small: both are refused unless it fitted.
    const UINT length = GetSystemDirectoryW(path, kSystemPathCapacity);
    if (length == 0 || length >= kSystemPathCapacity) return nullptr;
    append_wide_bounded(path, L"\\", kSystemPathCapacity);
    append_wide_bounded(path, name, kSystemPathCapacity);
    return LoadLibraryW(path);
}

void* late_bound_address(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
