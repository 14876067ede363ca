// Turns the bundle's entry records into files under unpack_dir (parent), or
// finds the main library's path from the first record (parent and child).
#include "unpack/extract.h"

#include <windows.h>

#include "base/owned_handle.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "unpack/directories.h"
#include "unpack/entry_records.h"

namespace {

// Contents go from the decoder to the file through copy_buffer, one read and
// one write per chunk; nothing is allocated per file.
void copy_contents(HANDLE file, uint64_t size) {
    uint64_t remaining = size;
    while (remaining > 0) {
        const DWORD chunk = remaining < kCopyBufferSize ? static_cast<DWORD>(remaining)
                                                        : static_cast<DWORD>(kCopyBufferSize);
        payload_read(g_state.copy_buffer, chunk);
        if (payload_stopped()) return;  // cancelled: the folder goes
        DWORD written = 0;
        if (!WriteFile(file,                // file
                       g_state.copy_buffer,  // bytes
                       chunk,               // how many
                       &written,            // written count
                       nullptr)) {          // synchronous
            exit_with_system_error(kWriteFailedMessage, static_cast<int32_t>(GetLastError()));
        }
        remaining -= chunk;
    }
}

// The first entry's path, joined into entry_path, becomes main_library_path;
// one that does not fit aborts.
void take_main_library_path() {
    join_entry_path();
    copy_wide_bounded(g_state.main_library_path, g_state.entry_path, kMainLibraryPathCapacity);
}

}  // namespace

void name_first_entry() {
    read_first_entry_ahead();
    // Named before anything of the run is on disk: a first entry whose path
    // does not fit ends the run with the abort, never with the open failure
    // of a folder or file made for it.
    if (g_state.entry_name[0] != L'\0') take_main_library_path();
}

RunFolderFill write_run_folder() {
    while (read_entry_name()) {
        join_entry_path();
        const uint64_t size = read_entry_size();
        // The result shows in the open below: a directory that could not be
        // made makes the file impossible to create.
        ensure_containing_directories(g_state.entry_path);
        const OwnedHandle file(CreateFileW(g_state.entry_path,  // file
                                           GENERIC_WRITE,       // access
                                           FILE_SHARE_WRITE,    // share mode
                                           nullptr,             // default security
                                           CREATE_ALWAYS,       // replace, truncating
                                           0,                   // flags and attributes
                                           nullptr));           // no template file
        if (!file.valid()) exit_open_failed(g_state.entry_path);
        copy_contents(file.get(), size);
    }
    // The end-of-list record.
    payload_end_decoding();
    return RunFolderFill::Written;
}

void find_main_library() {
    // The child needs only where its library lies; the parent wrote it.
    if (read_entry_name()) {
        take_main_library_path();
    } else {
        payload_end_decoding();  // nothing more to decode
    }
}

bool rename_run_folder(const wchar_t* path) {
    if (wcslen(path) >= kUnpackDirCapacity) return false;
    wchar_t main_path[kMainLibraryPathCapacity];
    main_path[0] = L'\0';
    if (g_state.main_library_path[0] != L'\0') {
        // Named as unpack_dir, a backslash and the entry's name.
        const wchar_t* below_folder = g_state.main_library_path + wcslen(g_state.unpack_dir);
        if (!append_wide_if_fits(main_path, path, kMainLibraryPathCapacity) ||
            !append_wide_if_fits(main_path, below_folder, kMainLibraryPathCapacity)) {
            return false;
        }
    }
    copy_wide_bounded(g_state.unpack_dir, path, kUnpackDirCapacity);
    copy_wide_bounded(g_state.main_library_path, main_path, kMainLibraryPathCapacity);
    return true;
}
