// Turns the bundle's entry records into files under unpack_dir (parent), or
// finds the main library's path from the first record (child).
#include "unpack/extract.h"

#include <windows.h>

#include "base/private_dir.h"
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

}  // namespace

void make_run_folder() {
    // Before the first directory exists, so that a console event from here on
    // removes whatever has been written.
    g_state.unpack_started = true;
    // Created first and checked as held afterwards: a folder of this name
    // that another account made, or a link to somewhere else, may be planted
    // at any moment before the creation, and "already exists" counts as
    // created. Either is refused before anything is written.
    ensure_directory_tree(g_state.unpack_dir);
    refuse_foreign_or_linked_directory(g_state.unpack_dir);
}

void unpack_entries(RunMode mode) {
    g_state.unpack_started = true;
    while (read_entry_name()) {
        join_entry_path();
        if (g_state.main_library_path[0] == L'\0') {
            copy_wide_bounded(g_state.main_library_path, g_state.entry_path, kMainLibraryPathCapacity);
            // The child needs only where its library lies; the parent wrote it.
            if (mode == RunMode::Child) return;
        }
        const uint64_t size = read_entry_size();
        // The result shows in the open below: a directory that could not be
        // made makes the file impossible to create.
        ensure_containing_directories(g_state.entry_path);
        const HANDLE file = CreateFileW(g_state.entry_path,  // file
                                        GENERIC_WRITE,       // access
                                        FILE_SHARE_WRITE,    // share mode
                                        nullptr,             // default security
                                        CREATE_ALWAYS,       // replace, truncating
                                        0,                   // flags and attributes
                                        nullptr);            // no template file
        if (file == INVALID_HANDLE_VALUE) exit_open_failed(g_state.entry_path);
        copy_contents(file, size);
        CloseHandle(file);
    }
    // The end-of-list record.
    payload_end_decoding();
}
