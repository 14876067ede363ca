#include "main/launcher_main.h"

#include <windows.h>

#include "child/child_process.h"
#include "child/in_place_entry.h"
#include "child/start_failure.h"
#include "cleanup/cleanup.h"
#include "cleanup/session_end.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"
#include "launcher/flavour.h"
#include "launcher/parent_check.h"
#include "launcher/state.h"
#include "lifetime/run_folder_names.h"
#include "lifetime/run_lock.h"
#include "lifetime/stale_runs.h"
#include "payload/payload.h"
#include "store/warm_store.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

namespace {

// The session's end is watched only in a run that lasts longer than this
// (step 13).
constexpr DWORD kSessionWatchAfterMilliseconds = 100;

// The store's folder of files, for an in-place run's library search.
constexpr size_t kStoreFilesCapacity = 4096;
wchar_t g_store_files[kStoreFilesCapacity];

// In place (step 9): the store checked or built, its lock held for the rest
// of the process; then this process becomes the application (a library), or
// starts it from the store (a program). False, with nothing started and the
// decoder at the start of the bundle, when the store cannot be used: the run
// goes on as a two-process launch.
bool open_in_place_store() {
    return warm_start_in_place() && open_store_in_place(g_store_files, kStoreFilesCapacity);
}

int32_t run_in_place(int32_t argc, wchar_t** argv) {
    // Console events are the application's own, as in a plain program: the
    // launcher has nothing to stop or remove from here on.
    SetConsoleCtrlHandler(console_control_handler, FALSE);
    // Before the application, not beside it: a short run (a tool that prints
    // and ends) would end a removal running beside it before it got
    // anywhere, and the old stores would stay for good. With no other
    // version present this is one listing of the product's folder; a removal
    // is bounded (store/store_lock.h).
    remove_old_store_versions();
    return enter_main_library_in_place(argc, argv, g_store_files);
}

}  // namespace

// One run, parent or child, as a sequence of steps. Every failure on the way
// ends the process inside the step that meets it (diag/diag.h), so the steps
// read straight through.
int32_t launcher_main(int32_t argc, wchar_t** argv) {
    // 1. argc and argv come from the process start-up code (see entry.cpp),
    //    split from the command line as the standard start-up splits it.

    // 2. Parent or child. An invalid marker is removed here, before anything
    //    below reads the hand-over variables. A launcher of a program has no
    //    child run (its parent starts the program itself), so any marker it
    //    finds, even one naming a live launch of this very file, was handed
    //    on by such a launch's program, which started this launcher again:
    //    a run of its own, as a new launch from anywhere.
    const bool program = main_entry_kind() == MainEntryKind::Program;
    RunMode mode = RunMode::Parent;
    if (program) {
        forget_hand_over_markers();
    } else {
        mode = decide_run_mode();
    }
    //    The parent's own run-time loads (the security functions, the
    //    window's library, the shell's own) come from System32 alone, never
    //    from the launcher's folder or the current one. The child decides
    //    its search when it loads the application (step 10), by the build's
    //    setting; its own loads before that name System32 themselves.
    if (mode == RunMode::Parent) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    // 3. Name the unpack directory right after the mode is known: the name
    //    needs nothing of the bundle, and in a parent the expansion of {TIME}
    //    takes and publishes this launch's start time, which should be as
    //    close to the start as it can be. A child arrives at its parent's
    //    name from the hand-over variables. A failure is only noted here: a
    //    launcher without a bundle reports that first (step 4), whatever its
    //    template, so a failed naming is reported at step 5.
    g_state.unpack_dir[0] = L'\0';
    const bool expanded = expand_path_template(g_state.unpack_dir, unpack_dir_template(), kUnpackDirCapacity);

    // 4. Locate the bundle in this executable's resources; without one the
    //    run ends here with the header message.
    payload_open();

    // 5. The bundle exists, so a template that could not be expanded is the
    //    fault to report.
    if (!expanded) abort_expansion_failed(unpack_dir_template());

    // 6. Before the first file exists, so that a console event from here on
    //    can remove what was written. The system may call the handler on a
    //    thread of its own from now on, so the flavour it acts on is read
    //    first. A console child registers none: it shares its parent's
    //    console, the parent's handler stops it and removes the folder, and
    //    an event the application leaves alone must end it the system's way,
    //    with the system's exit code.
    g_state.flavour = own_image_flavour();
    if (!(g_state.flavour == LauncherFlavour::Console && mode == RunMode::Child) &&
        !SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        exit_with_message(kSignalHandlerMessage);
    }

    // 7. Check the bundle's signature and trailer; 8. start the decoder on
    //    its frames.
    payload_check_header();
    payload_begin_decoding();

    // 9. In place: a launcher made to run its application from the store
    //    checks the store (or builds it) and becomes the application in this
    //    process, with no run folder and no child; when the store cannot be
    //    used it goes on as a parent that unpacks as usual.
    //    Parent: read the first record, so that a bundle damaged at its
    //    start ends the run before anything exists on disk; mark the run
    //    live with a lock file made new, before its folder exists, so that
    //    no other launcher's sweep ever finds the folder without a held lock
    //    beside it; make the folder new, check through a handle that it is
    //    this user's own and no link, and hold it until the clean-up; then
    //    fill it, with links to the warm-start store's files where the
    //    launcher has one and it can be used, else by writing every file.
    //    Child: learn the main library's path.
    //    A launcher of a program in place starts the store's program as its
    //    child at step 11, with no run folder.
    if (mode == RunMode::Parent && open_in_place_store()) {
        if (!program) return run_in_place(argc, argv);
    } else if (mode == RunMode::Parent) {
        prepare_run_folder();
        hold_run_lock();
        make_run_folder();
        // An in-place launcher has just found its store unusable.
        if (warm_start_in_place() || !fill_run_folder_from_warm_store()) unpack_entries(mode);
    } else {
        unpack_entries(mode);
    }

    // 10. The child turns into the packaged application. (A launcher of a
    //     program has no child run: its parent starts the program at step 11.)
    if (mode == RunMode::Child) {
        if (g_state.main_library_path[0] == L'\0') {
            // A bundle without entries: starting yet another child from here
            // would repeat without end.
            exit_with_message(kNoApplicationMessage);
        }
        return enter_main_library(argc, argv);
    }

    // 11. The parent learns the names of its template's run folders (those
    //     of earlier runs may be swept once the child runs) and starts the
    //     child, or the packaged program in its place. A start the system
    //     refuses has been reported; the folder goes before the run ends.
    if (!make_run_folder_pattern(unpack_dir_template(), g_state.run_folder_pattern, kRunFolderPatternCapacity)) {
        g_state.run_folder_pattern[0] = L'\0';
    }
    if (program && g_state.main_library_path[0] == L'\0') {
        cleanup_after_run();
        exit_with_message(kNoApplicationMessage);
    }
    const HANDLE child = start_child_process(argv, program ? g_state.main_library_path : nullptr);
    if (child == nullptr) {
        cleanup_after_run();
        exit_process(kFatalExitCode);
    }

    // 12. While the application starts, and never delaying its start: the
    //     folders of earlier runs that ended go, and so do the stores of this
    //     product's older versions that no run uses.
    sweep_stale_runs();
    remove_old_store_versions();

    // 13. A run that lasts watches for the session's end, so that logoff or
    //     shutdown still removes its folder. A short run (a console tool that
    //     prints and ends) makes no window: under Wine the first window of a
    //     desktop starts the desktop's own process, which competes with the
    //     application's start and outlives the run. A session that ends
    //     within this time still ends the application through the job, and
    //     the folder goes at the next start's sweep.
    if (!child_ends_within(child, kSessionWatchAfterMilliseconds)) watch_for_session_end();

    // 14. Wait for the child, remove the run folder, end with the child's
    //     code. A program that the loader could not start (a library
    //     missing, say) ends with the loader's status, which the launcher
    //     reports as the failed launch it is, naming what was missing while
    //     the run folder still holds the files to look at.
    const int32_t exit_code = wait_for_child(child);
    const bool failed_start = program && report_program_start_failure(static_cast<uint32_t>(exit_code));
    cleanup_after_run();
    if (failed_start) exit_process(kFatalExitCode);
    return exit_code;
}
