/*
 * Asks the system for the path behind an open handle and puts it into the spelling the caller
 * uses. bind_to_final_path is the outermost step: it fetches the path through final_path_of, which
 * looks up the system call and strips the long-path prefix unless told to keep it, then overwrites
 * the caller's path only if same_path finds a difference.
 */
#include "base/final_path.h"

#include <stdlib.h>

#include "base/late_bound.h"
#include "base/wide_text.h"

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr size_t kLongPathPrefixLength = 4;
// "\\?\UNC\server\share": "\\" and what follows the prefix.
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr size_t kLongUncPrefixLength = 8;
constexpr size_t kUncLeadLength = 2;

}  // namespace

FinalPathFunction final_path_function() {
    return reinterpret_cast<FinalPathFunction>(
        late_bound_address(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW"));
}

// Works in place and moves the terminator along with the text. "\\?\UNC\srv\x" has 13 units: the 6
// from index 8 on, terminator included, go to index 2, behind the two backslashes already there,
// giving "\\srv\x". "\\?\C:\a" simply moves down by 4.
void drop_long_path_prefix(wchar_t* path) {
    const size_t length = wcslen(path);
    if (wcsncmp(path, kLongUncPrefix, kLongUncPrefixLength) == 0) {
        wmemmove(path + kUncLeadLength, path + kLongUncPrefixLength, length - kLongUncPrefixLength + 1);
    } else if (wcsncmp(path, kLongPathPrefix, kLongPathPrefixLength) == 0 && length > kLongPathPrefixLength + 1 &&
               path[kLongPathPrefixLength + 1] == L':') {
        wmemmove(path, path + kLongPathPrefixLength, length - kLongPathPrefixLength + 1);
    }
}

bool final_path_of(HANDLE object, wchar_t* path, uint32_t capacity, bool long_form) {
    const FinalPathFunction final_path = final_path_function();
    if (final_path == nullptr) return false;
    // The length without the terminator, the size needed when it does not
    // fit, 0 on failure.
    const DWORD length = final_path(object, path, capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= capacity) return false;
    if (!long_form) drop_long_path_prefix(path);
    return true;
}

bool same_path(const wchar_t* left, const wchar_t* right) {
    // A failed comparison returns 0, which reads as different paths.
    return CompareStringOrdinal(left, -1, right, -1, TRUE) == CSTR_EQUAL;
}

bool bind_to_final_path(HANDLE held, wchar_t* path, uint32_t capacity) {
    // A separate buffer, so that a failed lookup leaves the caller's path untouched.
    wchar_t* final_form = static_cast<wchar_t*>(malloc(static_cast<size_t>(capacity) * sizeof(wchar_t)));
    if (final_form == nullptr) return false;
    // This also matches "\\?\UNC\", so both sides of the comparison below carry the prefix.
    const bool long_form = wcsncmp(path, kLongPathPrefix, kLongPathPrefixLength) == 0;
    const bool found = final_path_of(held, final_form, capacity, long_form);
    // The same place under another spelling (case) keeps the caller's
    // spelling: what the application is told stays as it was.
    if (found && !same_path(final_form, path)) copy_wide_bounded(path, final_form, capacity);
    free(final_form);
    return found;
}
