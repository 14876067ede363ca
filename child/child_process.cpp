// The parent's side of the child: it hands its arguments, environment,
// standard handles and current directory to a second process, in the job
// that ties it to this process, and waits for it. The second process is
// this same executable, which then loads the main library (see
// library_entry.cpp), or, in a launcher of a program, the packed program
// (ChildStart says which).
#include "child/child_process.h"

#include <windows.h>

#include "base/owned_handle.h"
#include "child/blocked_start.h"
#include "child/command_line.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/environment.h"
#include "launcher/handover_variables.h"
#include "launcher/own_path.h"
#include "launcher/state.h"
#include "lifetime/child_job.h"

namespace {

// What the parent returns when the system cannot tell the child's exit code.
constexpr DWORD kUnreadableExitCode = 1;

STARTUPINFOW make_startup_record(const ChildStart& start) {
    STARTUPINFOW startup = {};
    startup.dwFlags = STARTF_USESTDHANDLES | start.show_flags;
    startup.wShowWindow = start.show_window;
    // Passed on as the system reports them, null included: a launcher started
    // without standard handles gives its child none either.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.cb = sizeof startup;
    return startup;
}

// The child's handle is shared with the console control handler, which runs
// on a thread of its own and may wait for, terminate and close the child
// while the main thread waits. Each thread therefore gets a handle of its
// own: the main thread keeps the one CreateProcessW gave, the shared field
// holds a duplicate. Whichever thread takes the duplicate out with an atomic
// exchange owns it and closes it; the other then finds none. Without a
// duplicate (the system refused one) the handler cannot stop the child, which
// receives the same console event itself, and only removes the folder.
void publish_child_process(HANDLE process) {
    HANDLE duplicate = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self,                    // source process
                         process,                 // source handle
                         self,                    // target process
                         &duplicate,              // receives the copy
                         0,                       // access: ignored with SAME_ACCESS
                         FALSE,                   // not inherited by later children
                         DUPLICATE_SAME_ACCESS)) {  // options
        duplicate = nullptr;
    }
    InterlockedExchangePointer(&g_state.child_process, duplicate);
}

// The launch message with the system's error; no child runs, so a console
// event or the end of the run need not wait for one.
HANDLE report_failed_start(DWORD error, const wchar_t* image) {
    print_start_failure(kLaunchChildMessage, error, image,
                        g_state.run_folder_fill != RunFolderFill::None ? g_state.unpack_dir : nullptr,
                        g_state.flavour);
    g_state.child_stopped = true;
    return nullptr;
}

// Gives the started program a handle of its own to `lock`, not inherited
// by the processes it starts in turn. A lock it cannot be given leaves the
// program as it was before: its files then count as in use only while the
// launcher lives.
void give_lock_to(HANDLE process, void* lock) {
    if (lock == nullptr) return;
    HANDLE in_child = nullptr;
    DuplicateHandle(GetCurrentProcess(),     // source process
                    static_cast<HANDLE>(lock),  // source handle
                    process,                 // target process
                    &in_child,               // the handle's value there, unused here
                    0,                       // access: ignored with SAME_ACCESS
                    FALSE,                   // not inherited further
                    DUPLICATE_SAME_ACCESS);  // options
}

}  // namespace

HANDLE take_child_process() {
    return static_cast<HANDLE>(InterlockedExchangePointer(&g_state.child_process, nullptr));
}

ChildStart library_child_start() {
    ChildStart start = {};
    start.image = own_path(OwnPathForm::Module);
    start.command_line = build_child_command_line();
    return start;
}

ChildStart program_start(const wchar_t* program) {
    ChildStart start = {};
    // Started as it is packed, by its full path, whose folder is then its own
    // folder: its libraries resolve as for an installed copy.
    start.image = program;
    start.command_line = pass_command_line_through();
    start.holds_run_locks = true;
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    if ((own.dwFlags & STARTF_USESHOWWINDOW) != 0) {
        start.show_flags = STARTF_USESHOWWINDOW;
        start.show_window = own.wShowWindow;
    }
    return start;
}

HANDLE start_child_process(wchar_t** argv, const ChildStart& start) {
    wchar_t parent_id[kProcessIdTextCapacity];
    format_process_id(parent_id);
    env_set(kParentVariable, parent_id);
    env_set(kDirectoryVariable, own_path(OwnPathForm::LauncherDir));
    env_set(kOriginalArgv0Variable, argv[0]);
    STARTUPINFOW startup = make_startup_record(start);

    // Kept open for the whole life of this process, and never closed:
    // closing it would end the child.
    const HANDLE job = make_child_job();
    // Suspended only when there is a job to put it in first.
    const DWORD creation_flags = NORMAL_PRIORITY_CLASS | (job != nullptr ? CREATE_SUSPENDED : 0);

    // Before the start: an event that arrives while the child is being made
    // reaches it as well (see console_control_handler).
    g_state.child_started = true;
    PROCESS_INFORMATION started = {};
    const BOOL created = start_application_process(start.image, start.command_line, creation_flags, &startup, &started);
    if (!created) return report_failed_start(GetLastError(), start.image);
    OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    if (start.holds_run_locks) {
        give_lock_to(process.get(), g_state.run_lock);
        give_lock_to(process.get(), g_state.store_lock);
    }

    if (job != nullptr && !run_in_job(job, process.get(), thread.get())) {
        // A child that cannot be let run would be waited for without end.
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), kUnreadableExitCode);
        WaitForSingleObject(process.get(), INFINITE);
        return report_failed_start(error, start.image);
    }
    publish_child_process(process.get());
    return process.release();
}

bool child_ends_within(HANDLE child, uint32_t milliseconds) {
    return WaitForSingleObject(child, milliseconds) != WAIT_TIMEOUT;
}

int32_t wait_for_child(HANDLE child) {
    // The main thread waits on its own handle, which nothing else touches, so
    // it can never wait on a handle the handler's thread has closed.
    const OwnedHandle own(child);
    WaitForSingleObject(own.get(), INFINITE);
    g_state.child_stopped = true;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(own.get(), &exit_code)) exit_code = kUnreadableExitCode;
    // The shared copy: still there unless a console event took it, in which
    // case the handler owns it and closes it itself.
    const OwnedHandle shared(take_child_process());
    return static_cast<int32_t>(exit_code);
}
