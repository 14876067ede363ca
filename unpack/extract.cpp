// Turns the bundle's entry records into files under unpack_dir (parent), or
// finds the main library's path from the first record (child).
#include "unpack/extract.h"

#include <windows.h>

#include "base/handle_tree_removal.h"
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

// The directory above the run folder and every missing one above it.
void make_holding_folders() {
    wchar_t holding[kUnpackDirCapacity];
    copy_wide_bounded(holding, g_state.unpack_dir, kUnpackDirCapacity);
    wchar_t* last = wcsrchr(holding, L'\\');
    if (last == nullptr || last == holding) return;
    *last = L'\0';
    ensure_directory_tree(holding);
}

// The message a run gets when no folder can be made at its name: the first
// file cannot be opened.
[[noreturn]] void exit_open_failed_for_first_entry() {
    join_entry_path();
    exit_open_failed(g_state.entry_path);
}

// A run that is refused before its folder exists leaves nothing: the lock
// it made new is deleted through its handle (nothing else can have taken
// the name while the handle is open).
void give_up_own_lock() {
    const HANDLE lock = static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr));
    if (lock == nullptr) return;
    delete_by_handle(lock);
    CloseHandle(lock);
}

// Whatever stands at the run folder's name is not this run's: left as it
// is, with nothing written into it.
[[noreturn]] void refuse_run_folder() {
    give_up_own_lock();
    exit_unpack_dir_not_owned(g_state.unpack_dir);
}

}  // namespace

void prepare_run_folder() {
    // Nothing of the run exists yet. A bundle damaged at its start ends the
    // run here and leaves nothing behind: no lock, no folder.
    read_first_entry_ahead();
    // The folders that hold the run folder, so that the lock can be made
    // beside it; they are ordinary folders, not the run's, and stay.
    make_holding_folders();
}

void make_run_folder() {
    // Made new by this run, then opened as it is (a link is not followed)
    // and checked through that handle, which is kept: a folder of this name
    // that someone else made, or a link to somewhere else, may be planted at
    // any moment before the creation, and while the handle is held the
    // checked folder can be neither renamed away nor replaced.
    const bool made = g_create_directory(g_state.unpack_dir);
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    if (!made && error != ERROR_ALREADY_EXISTS) {
        // The folder above refused it (no such folder, no right to write):
        // reported as before, by the first file's open.
        give_up_own_lock();
        exit_open_failed_for_first_entry();
    }
    if (!made) refuse_run_folder();
    remember_made_directory(g_state.unpack_dir);
    // Missing already, or not what was made: refused alike.
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    g_state.run_folder = hold_owned_directory(g_state.unpack_dir, ownership);
    if (ownership != DirectoryOwnership::Owned) refuse_run_folder();
    // Only now does a folder of this run stand at the name: from here on a
    // console event removes it and whatever has been written into it. Set
    // earlier, an event at the wrong moment would remove a folder planted
    // at the name, which is not this run's to delete.
    g_state.unpack_started = true;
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
