#include "child/in_place_entry.h"

#include <windows.h>

#include "child/child_process.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/environment.h"
#include "launcher/handover_variables.h"
#include "launcher/own_path.h"
#include "launcher/state.h"

int32_t enter_main_library_in_place(int32_t argc, wchar_t** argv, const wchar_t* files_folder) {
    env_set(kDirectoryVariable, own_path(OwnPathForm::LauncherDir));
    env_set(kOriginalArgv0Variable, argv[0]);
    // Published at the naming of the run folder; without the marker it
    // belongs to, it would only hand this run's start time to the next
    // launch the application starts.
    env_unset(kStartVariable);
    argv[0] = const_cast<wchar_t*>(own_path(OwnPathForm::Module));

    // The store's files and System32, nothing else: not the launcher's
    // folder, not the current one, not PATH. The store's access list keeps
    // them as the check found them.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    AddDllDirectory(files_folder);
    HMODULE library = LoadLibraryExW(g_state.main_library_path, nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) exit_with_system_error(kLoadLibraryMessage, static_cast<int32_t>(GetLastError()));

    RunCodeFunction run_code = reinterpret_cast<RunCodeFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (run_code == nullptr) exit_with_message(kEntryPointMessage);

    // Never unloaded: the application runs until it returns or ends the process.
    return run_code(argc, argv);
}
