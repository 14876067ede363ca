#include "launcher/launcher_main.h"

#include <windows.h>

#include "child/child_process.h"
#include "cleanup/cleanup.h"
#include "diag/diag.h"
#include "launcher/build_settings.h"
#include "launcher/environment.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

int32_t launcher_main(int32_t argc, wchar_t** argv) {
    // 1. argc and argv come from the process start-up code (see entry.cpp).

    // 2. Parent or child. An invalid marker is removed here, before anything
    //    below reads the hand-over variables.
    const RunMode mode = decide_run_mode();

    // 3. Name the unpack directory. A failure is reported only at step 5,
    //    once the bundle has been located.
    g_state.unpack_dir[0] = L'\0';
    const bool expanded = expand_path_template(g_state.unpack_dir, kUnpackDirTemplate,
                                               kUnpackDirCapacity);

    // 4. Locate the bundle.
    payload_open();

    // 5.
    if (!expanded) abort_expansion_failed(kUnpackDirTemplate);

    // 6. From here on the system may call the handler on a thread of its own.
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        exit_with_message("Error, failed to register signal handler.");
    }

    // 7., 8.
    payload_check_header();
    payload_begin_decoding();

    // 9. Parent: write every file. Child: learn the main library's path.
    unpack_entries(mode);

    // 10. The child turns into the packaged application.
    if (mode == RunMode::Child) {
        if (g_state.main_library_path[0] == L'\0') {
            // A bundle without entries: starting yet another child from here
            // would repeat without end.
            exit_with_message("Error, attached data holds no application to run.");
        }
        return enter_main_library(argc, argv);
    }

    // 11. The parent runs the child, waits, cleans up.
    return run_child_process(argc, argv);
}
