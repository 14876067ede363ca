// The child's end of a run (it checks the folder its parent handed over) and
// the entry into the packaged application's main library, for the child and
// for an in-place run alike.
#include "child/library_entry.h"

#include <windows.h>

#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/wide_text.h"
#include "child/blocked_start.h"
#include "child/start_failure.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "lifetime/run_folder.h"
#include "lifetime/run_lock.h"

namespace {

// The main library's folder, when it is not the folder of files itself.
constexpr size_t kLibraryFolderCapacity = kMainLibraryPathCapacity;

[[noreturn]] void refuse_load(DWORD error) {
    exit_with_system_error(kLoadLibraryMessage, static_cast<int32_t>(error));
}

// The restricted search: the process's default search becomes the user
// directories (the folder of files, and the main library's own folder when
// it lies deeper) and System32. The launcher's folder (the process's
// application folder, often Downloads), the current folder and PATH are
// never searched, for the main library's imports and for every later
// LoadLibrary of the application alike.
DWORD restricted_load_flags(const ApplicationEntry& entry) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    AddDllDirectory(entry.files_folder);
    wchar_t library_folder[kLibraryFolderCapacity];
    copy_wide_bounded(library_folder, entry.main_path, kLibraryFolderCapacity);
    wchar_t* last = wcsrchr(library_folder, L'\\');
    if (last != nullptr) {
        *last = L'\0';
        if (wcscmp(library_folder, entry.files_folder) != 0) AddDllDirectory(library_folder);
    }
    return LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
}

}  // namespace

void check_and_hold_hand_over() {
    // Anyone can set the hand-over variables, and a process of this same
    // file that happens to be running satisfies the marker: without this a
    // folder made by hand would be loaded from.
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    OwnedHandle folder(hold_owned_directory(g_state.unpack_dir, ownership));
    if (ownership == DirectoryOwnership::Missing) refuse_load(ERROR_PATH_NOT_FOUND);
    if (ownership != DirectoryOwnership::Owned) refuse_load(ERROR_ACCESS_DENIED);
    // The folder and the library in it go by the path the handle reports
    // from here on, as in the parent: a junction above that is re-pointed
    // after this check cannot redirect the load. An elevated child that
    // cannot learn that path loads nothing.
    if (!bind_run_folder(folder.get()) && running_elevated()) refuse_load(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    if (probe_run_lock(g_state.unpack_dir, error) != RunLockState::Held) refuse_load(error);
    // A lock this child cannot join does not keep the folder live while the
    // application runs, and one that some other account made proves
    // nothing, as in the sweep: either way the folder is not loaded from.
    const HANDLE lock = join_run_lock(g_state.unpack_dir);
    if (lock == nullptr) refuse_load(GetLastError());
    if (!handle_owned_by_current_user(lock)) refuse_load(ERROR_ACCESS_DENIED);
    // Both kept for the rest of the process; the system lets go of them
    // however it ends.
    (void)folder.release();
}

int32_t enter_main_library(const ApplicationEntry& entry, int32_t argc, wchar_t** argv) {
    DWORD load_flags = 0;
    if (dll_search() == DllSearch::Restricted) {
        load_flags = restricted_load_flags(entry);
    } else {
        // The classic search: the application's other libraries sit in its
        // folder of files, searched before the standard places.
        AddDllDirectory(entry.files_folder);
        load_flags = LOAD_WITH_ALTERED_SEARCH_PATH;  // its own folder first
    }
    HMODULE library = load_application_library(entry.main_path, load_flags);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        print_start_failure(kLoadLibraryMessage, error, entry.main_path, entry.files_folder, g_state.flavour);
        // The system's text says only that some module is missing.
        if (error == ERROR_MOD_NOT_FOUND) report_missing_import(entry);
        exit_process(kFatalExitCode);
    }

    RunCodeFunction run_code = reinterpret_cast<RunCodeFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (run_code == nullptr) exit_with_message(kEntryPointMessage);

    // Never unloaded: the application runs until it returns or ends the process.
    return run_code(argc, argv);
}
