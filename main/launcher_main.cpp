#include "main/launcher_main.h"

#include <windows.h>

#include "child/child_process.h"
#include "child/in_place_entry.h"
#include "child/library_entry.h"
#include "child/start_failure.h"
#include "cleanup/cleanup.h"
#include "cleanup/session_end.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "feedback/feedback.h"
#include "launcher/build_settings.h"
#include "launcher/flavour.h"
#include "launcher/own_path.h"
#include "launcher/run_plan.h"
#include "launcher/state.h"
#include "launcher/unpack_base.h"
#include "lifetime/run_folder.h"
#include "lifetime/stale_runs.h"
#include "payload/payload.h"
#include "store/machine_copy.h"
#include "store/store_lock.h"
#include "store/warm_store.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

namespace {

// The session's end is watched only in a run that lasts longer than this
// (step 13).
constexpr DWORD kSessionWatchAfterMilliseconds = 100;

// The machine copy's folder of files, for a run from it in place.
wchar_t g_machine_copy_files[kStorePathCapacity];

// The user's Cancel ends the run as every failed run ends, with its folder
// (and a half-built store) gone, but with no message.
[[noreturn]] void end_cancelled_run() {
    cleanup_after_run();
    exit_process(kCancelledExitCode);
}

// The first entry of the bundle in the run folder, where its libraries come
// from too.
ApplicationEntry run_folder_entry() {
    return ApplicationEntry{g_state.main_library_path, g_state.unpack_dir};
}

// Steps 11 to 14 of every shape that has a child: start it, tidy up while it
// runs, watch the session, wait, remove what the run made, end with the
// child's code.
int32_t run_parent_end(const RunPlan& plan, const ChildStart& start, const ApplicationEntry& entry, wchar_t** argv) {
    // 11. Start the child, or the packed program in its place. A start the
    //     system refuses has been reported; the folder goes before the run
    //     ends. A Cancel that came after the last file, before the start,
    //     still ends the run; from here on it is too late for one.
    if (!commit_to_start()) end_cancelled_run();
    const HANDLE child = start_child_process(argv, start);
    if (child == nullptr) {
        cleanup_after_run();
        exit_process(kFatalExitCode);
    }

    // 12. While the application starts, and never delaying its start: the
    //     folders of earlier runs that ended go (only a run with a folder of
    //     its own, whose lock shows it live, looks at its neighbours), and
    //     so do the stores of this product's older versions that no run uses.
    if (plan.shape == RunShape::Parent) sweep_stale_runs();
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
    //     the files to look at are still there.
    const int32_t exit_code = wait_for_child(child);
    const bool failed_start = plan.main_entry == MainEntryKind::Program &&
                              report_program_start_failure(static_cast<uint32_t>(exit_code), entry);
    cleanup_after_run();
    if (failed_start) exit_process(kFatalExitCode);
    return exit_code;
}

// The child of a library: it turns into the packaged application.
int32_t run_child(int32_t argc, wchar_t** argv) {
    // 9. Learn the main library's path in the folder the parent filled. A
    //    windowed child's console handler removes that folder too on close,
    //    logoff and shutdown, as its parent's does.
    record_run_folder_fill(RunFolderFill::Written);
    find_main_library();
    // A bundle without entries: starting yet another child from here would
    // repeat without end.
    if (g_state.main_library_path[0] == L'\0') exit_with_message(kNoApplicationMessage);

    // 10. Check the handed-over folder and its lock, then load the
    //     application from it and become it.
    check_and_hold_hand_over();
    return enter_main_library(run_folder_entry(), argc, argv);
}

// A parent with a run folder of its own.
int32_t run_parent(const RunPlan& plan, wchar_t** argv) {
    // 9. Name the first entry, so that a bundle damaged at its start, or a
    //    first entry whose path cannot be held, ends the run before anything
    //    exists on disk. Then claim the run folder with its lock
    //    (lifetime/run_folder.h) and fill it: with links to the warm-start
    //    store's files where the launcher has one and it can be used, else
    //    by writing every file. The clean-up learns which.
    name_first_entry();
    claim_run_folder();
    RunFolderFill fill = RunFolderFill::None;
    if (plan.warm_start != WarmStartMode::Off) fill = fill_run_folder_from_store(plan.warm_start);
    if (fill == RunFolderFill::None) fill = write_run_folder();
    record_run_folder_fill(fill);
    //    A Cancel stopped the decoder: the run ends here, where its folder
    //    can still go.
    if (run_cancelled()) end_cancelled_run();

    // 10. A program's launcher starts the program itself, so a bundle
    //     without one ends here, its folder removed.
    if (plan.main_entry == MainEntryKind::Program && g_state.main_library_path[0] == L'\0') {
        cleanup_after_run();
        exit_with_message(kNoApplicationMessage);
    }
    const ChildStart start = plan.main_entry == MainEntryKind::Program ? program_start(g_state.main_library_path)
                                                                       : library_child_start();
    return run_parent_end(plan, start, run_folder_entry(), argv);
}

// In place, with the store checked (or built) and its lock held for the rest
// of the process: a library becomes the application in this very process, a
// program is started from the store as this process's child.
int32_t run_in_place(const RunPlan& plan, const ApplicationEntry& entry, int32_t argc, wchar_t** argv) {
    // 9. A program: steps 11 to 14 as in a parent, with no run folder.
    if (plan.main_entry == MainEntryKind::Program) return run_parent_end(plan, program_start(entry.main_path), entry, argv);

    // 10. Console events are the application's own, as in a plain program:
    //     the launcher has nothing to stop or remove from here on.
    if (!commit_to_start()) end_cancelled_run();
    SetConsoleCtrlHandler(console_control_handler, FALSE);
    //     Before the application, not beside it: a short run (a tool that
    //     prints and ends) would end a removal running beside it before it
    //     got anywhere, and the old stores would stay for good. With no
    //     other version present this is one listing of the product's
    //     folder; a removal is bounded (store/store_lock.h).
    remove_old_store_versions();
    hand_over_in_place(argv);
    return enter_main_library(entry, argc, argv);
}

// Whether this process holds its own loads to System32 from step 2 on: every
// shape but the child, which searches as the build chose once it loads the
// application, and a library run in place with the classic search, whose
// process is the application's from the start.
bool restricts_own_search(const RunPlan& plan) {
    if (plan.shape == RunShape::Child) return false;
    return !(plan.shape == RunShape::InPlace && plan.main_entry == MainEntryKind::Library &&
             dll_search() == DllSearch::Classic);
}

}  // namespace

// One run as a sequence of steps: steps 1 to 8 are the same for every run,
// then the run goes on in the function of its shape. Every failure on the
// way ends the process inside the step that meets it (diag/diag.h), so the
// steps read straight through.
int32_t launcher_main(int32_t argc, wchar_t** argv) {
    // 1. argc and argv come from the process start-up code (see entry.cpp),
    //    split from the command line as the standard start-up splits it.

    // 2. The run's plan: child, parent or in place, and a library or a
    //    program (launcher/run_plan.h). An invalid marker is removed here,
    //    before anything below reads the hand-over variables.
    RunPlan plan = make_run_plan();
    //    The parent's own run-time loads (the security functions, the
    //    window's library, the shell's own) come from System32 alone, never
    //    from the launcher's folder or the current one. The child decides
    //    its search when it loads the application, by the build's setting;
    //    its own loads before that name System32 themselves. So does a
    //    launcher that becomes its application in place with the classic
    //    search: once set, the process's default search cannot be given back
    //    to the application, whose later loads the build meant to search the
    //    classic way.
    if (restricts_own_search(plan)) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    // 3. Name the unpack directory, and from the same walk of the template
    //    the names of its sibling run folders, which the sweep looks for
    //    (step 12). Right after the plan: the name needs nothing of the
    //    bundle, and in a parent the expansion of {TIME} takes and publishes
    //    this launch's start time, which should be as close to the start as
    //    it can be. A child arrives at its parent's name from the hand-over
    //    variables. A failure is only noted here: a launcher without a
    //    bundle reports that first (step 4), whatever its template, so a
    //    failed naming is reported at step 5.
    //    {TEMP} stands for the folder an administrator chose, where one did.
    const UnpackBaseDecision base = decide_unpack_base();
    g_state.unpack_dir[0] = L'\0';
    const bool expanded = base.problem == UnpackBaseProblem::None &&
                          expand_run_folder_template(g_state.unpack_dir, unpack_dir_template(), kUnpackDirCapacity,
                                                     g_state.run_folder_pattern, kRunFolderPatternCapacity);

    // 4. Locate the bundle in this executable's resources; without one the
    //    run ends here with the header message.
    payload_open();

    // 5. The bundle exists, so a refused unpack base or a template that
    //    could not be expanded is the fault to report.
    if (base.problem != UnpackBaseProblem::None) refuse_unpack_base(base);
    if (!expanded) abort_expansion_failed(unpack_dir_template());

    // 6. Before the first file exists, so that a console event from here on
    //    can remove what was written. The system may call the handler on a
    //    thread of its own from now on, so the flavour it acts on is read
    //    first. A console child registers none: it shares its parent's
    //    console, the parent's handler stops it and removes the folder, and
    //    an event the application leaves alone must end it the system's way,
    //    with the system's exit code.
    g_state.flavour = own_image_flavour();
    if (!(g_state.flavour == LauncherFlavour::Console && plan.shape == RunShape::Child) &&
        !SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        exit_with_message(kSignalHandlerMessage);
    }

    // 7. Check the bundle's signature and trailer; 8. start the decoder on
    //    its frames.
    payload_check_header();
    payload_begin_decoding();
    //    A parent may show its progress once a long unpack has run for a
    //    while (a window, or a line on the console); decided here, shown by
    //    the decoder's check only when due.
    if (plan.shape != RunShape::Child) arm_feedback(choose_feedback(g_state.flavour));

    // From here on, one shape each.
    if (plan.shape == RunShape::Child) return run_child(argc, argv);
    //    A parent is first asked to provision the machine copy (an
    //    administrator's run, which ends there), or finds one it may run
    //    from in place, as from the store, with no run folder and nothing
    //    written under the profile.
    const ProvisionRequest request = provision_request();
    if (request != ProvisionRequest::None) carry_out_provisioning(request, own_path(OwnPathForm::Module));
    if (open_machine_copy(own_path(OwnPathForm::Module), g_machine_copy_files, kStorePathCapacity)) {
        const ApplicationEntry copy = {g_state.main_library_path, g_machine_copy_files};
        return run_in_place(plan, copy, argc, argv);
    }
    if (plan.shape == RunShape::InPlace) {
        ApplicationEntry entry = {};
        if (open_store_in_place(plan.warm_start, entry)) return run_in_place(plan, entry, argc, argv);
        // The store cannot be used (nothing was started, the decoder is
        // back at the bundle's start): a two-process run that unpacks as
        // usual, since linking from that same store would fail again.
        const bool search_restricted = restricts_own_search(plan);
        plan.shape = RunShape::Parent;
        plan.warm_start = WarmStartMode::Off;
        if (!search_restricted) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    return run_parent(plan, argv);
}
