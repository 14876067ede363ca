// Canonical path forms: the final path of a file as the file system reports
// it, and the short form of a path's directory part.
#include "base/path_normalise.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "base/final_path.h"
#include "base/wide_text.h"
#include "diag/diag.h"

namespace {

// The handle only answers queries: no read or write access is needed, and
// nobody else's access to the file is refused.
constexpr DWORD kQueryOnlyAccess = 0;
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Normalised name, volume given by its drive letter (both flags are 0).
constexpr DWORD kFinalPathFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;

// Replaces the text by its short form. Without a short form (the path does
// not exist, access is refused, the volume has none) the text stays as it is.
void replace_by_short_form(wchar_t* path, uint64_t capacity) {
    const DWORD short_size = GetShortPathNameW(path,
                                               nullptr,  // no buffer: ask for the size
                                               0);
    if (short_size == 0) return;
    // One character beyond what the system may write, so the block is
    // terminated whatever the second call leaves in it.
    wchar_t* short_form = static_cast<wchar_t*>(malloc((static_cast<size_t>(short_size) + 1) * sizeof(wchar_t)));
    if (short_form == nullptr) abort_process();
    short_form[0] = L'\0';
    short_form[short_size] = L'\0';
    const DWORD short_length = GetShortPathNameW(path, short_form, short_size);
    // Longer than announced: the path changed between the two calls.
    if (short_length > short_size) abort_process();
    // 0 although a size was given: the directory went away in between. The
    // block holds nothing to copy, so the text keeps its long form, as it
    // does when there is no short form at all.
    if (short_length != 0) copy_wide_bounded(path, short_form, capacity);
    free(short_form);
}

}  // namespace

void resolve_final_path(wchar_t* path, uint32_t capacity) {
    const HANDLE file = CreateFileW(path,
                                    kQueryOnlyAccess,       // desired access
                                    kShareWithEveryone,     // share mode
                                    nullptr,                // security attributes
                                    OPEN_EXISTING,          // creation disposition
                                    FILE_ATTRIBUTE_NORMAL,  // flags and attributes; no backup
                                                            // semantics, so a directory fails
                                    nullptr);               // template file
    if (file == INVALID_HANDLE_VALUE) abort_process();

    const FinalPathFunction final_path = final_path_function();
    // The length without the terminator; when the buffer is too small, the
    // size it would need with the terminator; 0 on failure.
    const DWORD final_length = final_path != nullptr
                                   ? final_path(file,             // file
                                                path,             // output buffer
                                                capacity,         // its capacity
                                                kFinalPathFlags)  // flags
                                   : 0;
    CloseHandle(file);
    if (final_length >= capacity) abort_process();

    // Also when the system gave no final path: a path given with a prefix
    // still loses it.
    drop_long_path_prefix(path);
}

void shorten_directory_part(wchar_t* path, uint64_t capacity) {
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    wchar_t* last_component = nullptr;
    if (last_backslash != nullptr) {
        // Copied before the text is cut, so that a failed copy cannot leave a
        // path that has silently lost its file name.
        last_component = duplicate_wide(last_backslash + 1);
        if (last_component == nullptr) abort_process();
        *last_backslash = L'\0';
    }

    replace_by_short_form(path, capacity);

    // The file name itself is never shortened: it is what the caller named.
    if (last_component != nullptr) {
        append_wide_bounded(path, L"\\", capacity);
        append_wide_bounded(path, last_component, capacity);
        free(last_component);
    }
}
