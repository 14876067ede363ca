// Stopping the child and removing the unpack directory, at the end of a
// parent run, on console control events and at the session's end.
//
// Threads of a parent run, and what they share (fields of g_state):
//   - the main thread runs the start-up sequence, waits for the child and
//     calls cleanup_after_run at the end of the run;
//   - the console control handler runs on a thread the system creates for
//     each event (several events: several threads) and may call
//     cleanup_after_run while the main thread still waits;
//   - the session-end window's thread (cleanup/session_end.cpp) calls
//     cleanup_after_run from its window procedure on WM_ENDSESSION.
// They share, without a lock: child_process, a duplicate of the child's
// handle that whichever thread takes it out with an atomic exchange
// (take_child_process) owns, waits on, terminates and closes; child_started
// and child_stopped, flags each set once, by which a thread that found the
// handle taken waits for the one that has it; run_lock, taken out the same
// way by the thread that deletes it; unpack_dir and flavour, written before
// the first of the other threads can exist; run_folder_fill, written by the
// main thread when it claims the folder and once more when it records how
// the folder was filled, before the child starts; run_end_stage, by which
// one thread ends the folder and the others wait for it.
#include "cleanup/cleanup.h"

#include "base/owned_handle.h"
#include "base/shell_calls.h"
#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "child/child_process.h"
#include "launcher/state.h"
#include "lifetime/run_lock.h"
#include "store/mapped_names.h"

namespace {

int WINAPI request_removal_from_shell(LPSHFILEOPSTRUCTW request) { return g_shell_calls.file_operation(request); }

}  // namespace

RemovalRequestFunction g_removal_request;
HandleRemovalFunction g_handle_removal;

namespace {

constexpr DWORD kChildGraceMilliseconds = 5000;
constexpr UINT kTerminatedChildExitCode = 0;
// One attempt, then up to this many more, each after a pause.
constexpr int kRepeatedRemovalAttempts = 20;
constexpr DWORD kRemovalPauseMilliseconds = 100;
// How long a thread that found the child's handle taken waits for the thread
// that took it: that one waits at most kChildGraceMilliseconds and then
// orders the child's end.
constexpr DWORD kOtherThreadsChildMilliseconds = kChildGraceMilliseconds + 1000;
constexpr DWORD kOtherThreadsPollMilliseconds = 10;
// The stages of run_end_stage.
constexpr long kRunEndNotBegun = 0;
constexpr long kRunEndUnderWay = 1;
constexpr long kRunEndDone = 2;
// The end's claim and removal each retry for about 2 s; a removal of a
// large folder takes longer, so the wait is generous.
constexpr DWORD kOtherThreadsRunEndMilliseconds = 30000;
// No window, no question, no error box; without FOF_ALLOWUNDO everything is
// deleted for good rather than moved to the recycle bin.
constexpr FILEOP_FLAGS kRemovalFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;  // 0x0414
// unpack_dir, its terminator and the second NUL that closes the name list.
constexpr size_t kRemovalListCapacity = kUnpackDirCapacity + 1;

bool directory_stands_at_unpack_dir() {
    const DWORD attributes = GetFileAttributesW(g_state.unpack_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One removal attempt. Through handles first: nothing below the folder is
// looked up by name twice, so nothing swapped in meanwhile (a link for a
// sub-folder) can turn the removal elsewhere, and it costs a fraction of the
// shell's request, which under Wine reads and writes the shell's folder
// settings and brings up COM for every call. A folder filled from the
// warm-start store goes the same way, moving aside the names another run
// has loaded. Only where the system lacks what the handles need does the
// shell's request run, followed by the long-path walk for whatever it left.
void attempt_removal() {
    if (g_state.run_folder_fill == RunFolderFill::Linked) {
        remove_linked_run_folder(g_state.unpack_dir);
        return;
    }
    const HandleRemovalFunction handle_removal =
        g_handle_removal != nullptr ? g_handle_removal : remove_tree_through_handles;
    if (handle_removal(g_state.unpack_dir)) return;
    // Wine's request follows links into what they point to, and, handed a
    // path longer than its MAX_PATH buffers, deletes the contents of the
    // process's current directory (the caller's!) instead. A tree with either
    // is left to the walk alone, which does neither.
    if (!tree_is_unsafe_for_shell(g_state.unpack_dir)) {
        // On the stack: the handler's thread and the main thread may both be
        // here at once.
        wchar_t name_list[kRemovalListCapacity];
        copy_wide_bounded(name_list, g_state.unpack_dir, kUnpackDirCapacity);
        name_list[wcslen(name_list) + 1] = L'\0';

        SHFILEOPSTRUCTW request = {};
        request.hwnd = nullptr;  // no owner window
        request.wFunc = FO_DELETE;
        request.pFrom = name_list;
        request.pTo = L"";
        request.fFlags = kRemovalFlags;
        request.fAnyOperationsAborted = FALSE;
        request.hNameMappings = nullptr;
        request.lpszProgressTitle = L"";
        // Success is judged by what stands on disk afterwards, not by this result.
        (g_removal_request != nullptr ? g_removal_request : request_removal_from_shell)(&request);
    }
    // On Windows the request stops at paths longer than MAX_PATH, which a
    // bundle with deep names produces; what it left goes through long paths.
    if (!directory_stands_at_unpack_dir()) return;
    remove_tree_without_following_links(g_state.unpack_dir);
}

// Another thread owns the child's handle (a second console event, the
// session's end during a console event, or the main thread at the end of
// the run): the folder must not go while that thread still waits for the
// running application.
void wait_for_the_other_threads_child() {
    for (DWORD waited = 0; g_state.child_started && !g_state.child_stopped && waited < kOtherThreadsChildMilliseconds;
         waited += kOtherThreadsPollMilliseconds) {
        Sleep(kOtherThreadsPollMilliseconds);
    }
}

// Another thread is ending the run's folder: this one waits until it has,
// however long the removal's own retries take, and a little more.
void wait_for_the_other_threads_run_end() {
    for (DWORD waited = 0; g_state.run_end_stage != kRunEndDone && waited < kOtherThreadsRunEndMilliseconds;
         waited += kOtherThreadsPollMilliseconds) {
        Sleep(kOtherThreadsPollMilliseconds);
    }
}

}  // namespace

BOOL WINAPI console_control_handler(DWORD event_code) {
    switch (event_code) {
        case CTRL_C_EVENT:     // 0
        case CTRL_BREAK_EVENT:  // 1
            // A console launcher shares its console with the child, so the
            // child got this same event, and what it means is up to the
            // application: it may end, end with a code of its own, or go on.
            // The parent stays out of it and keeps waiting, then ends as
            // after any run, with the child's exit code and no folder left.
            // Before there is a child the event is the user's wish to stop
            // the launch: it ends like the windowed launcher's.
            if (g_state.flavour == LauncherFlavour::Console && g_state.child_started) return TRUE;
            cleanup_after_run();
            break;
        case CTRL_CLOSE_EVENT:     // 2
        case CTRL_LOGOFF_EVENT:    // 5
        case CTRL_SHUTDOWN_EVENT:  // 6
            cleanup_after_run();
            break;
        default:
            break;
    }
    // Not handled: the next handler, and finally the system's default
    // handling, still ends the process.
    return FALSE;
}

void cleanup_after_run() {
    // Whoever takes the handle owns it; the main thread keeps a handle of its
    // own for its wait (see wait_for_child), so closing this one never
    // pulls a handle out from under a waiting thread.
    OwnedHandle child(take_child_process());
    if (child.valid()) {
        if (WaitForSingleObject(child.get(), kChildGraceMilliseconds) != WAIT_OBJECT_0) {
            // Not waited for: the removal below retries while it dies.
            TerminateProcess(child.get(), kTerminatedChildExitCode);
        }
        child.close();
        g_state.child_stopped = true;
    } else {
        wait_for_the_other_threads_child();
    }
    if (g_state.run_folder_fill == RunFolderFill::None) return;
    if (InterlockedCompareExchange(&g_state.run_end_stage, kRunEndUnderWay, kRunEndNotBegun) != kRunEndNotBegun) {
        wait_for_the_other_threads_run_end();
        return;
    }
    // The folder was held from its check on; let go just before it goes.
    OwnedHandle folder(static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_folder, nullptr)));
    folder.close();
    // Only a run that can claim its own lock removes the folder: another
    // holder still uses the files, and a later start's sweep removes them
    // once it has ended.
    HANDLE claim = nullptr;
    const RunEndClaim end = claim_run_for_its_end(claim);
    if (end != RunEndClaim::InUse) remove_unpack_dir();
    // The lock goes only once the folder has: a lock gone with the folder
    // still standing would leave the folder to no sweep at all.
    if (end == RunEndClaim::Claimed) end_claim(claim, !directory_stands_at_unpack_dir());
    g_state.run_end_stage = kRunEndDone;
}

void record_run_folder_fill(RunFolderFill fill) {
    g_state.run_folder_fill = fill;
}

void remove_unpack_dir() {
    attempt_removal();
    for (int attempt = 0; attempt < kRepeatedRemovalAttempts; ++attempt) {
        if (!directory_stands_at_unpack_dir()) return;
        Sleep(kRemovalPauseMilliseconds);
        attempt_removal();
    }
}
