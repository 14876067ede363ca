// The child's end of a run: it loads the packaged application's main library
// from the unpack folder and becomes the application.
#include <windows.h>

#include "child/child_process.h"
#include "child/start_failure.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "launcher/state.h"

int32_t enter_main_library(int32_t argc, wchar_t** argv) {
    // The application's other libraries sit next to it in the unpack folder.
    AddDllDirectory(g_state.unpack_dir);

    HMODULE library = LoadLibraryExW(g_state.main_library_path,      // file name
                                     nullptr,                        // reserved file handle
                                     LOAD_WITH_ALTERED_SEARCH_PATH);  // its own folder first
    if (library == nullptr) {
        const DWORD error = GetLastError();
        print_system_error(kLoadLibraryMessage, static_cast<int32_t>(error));
        // The system's text says only that some module is missing.
        if (error == ERROR_MOD_NOT_FOUND) report_missing_import();
        exit_process(kFatalExitCode);
    }

    RunCodeFunction run_code = reinterpret_cast<RunCodeFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (run_code == nullptr) exit_with_message(kEntryPointMessage);

    // Never unloaded: the application runs until it returns or ends the process.
    return run_code(argc, argv);
}
