// Ends a run's traces: stops the child if it still runs and removes the
// unpack directory. Called at the end of a parent run and from the console
// control handler, on the system's handler thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "launcher/state.h"

// Registered in both run modes of the windowed launcher, and in the parent
// of the console launcher. For close, logoff and shutdown it runs
// cleanup_after_run and returns FALSE, so the system's default handling still
// ends the process. Ctrl+C and Ctrl+Break get the same in the windowed
// launcher; the console launcher, once it has started its child, leaves them
// to the application it runs (returns TRUE at once and goes on waiting for
// the child).
BOOL WINAPI console_control_handler(DWORD event_code);

// Stops the child (waiting up to 5 s first) and, when a run folder of this
// run stands (run_folder_fill), removes it and then lets go of its lock.
void cleanup_after_run();

// How the run folder was filled (written, or linked from the warm-start
// store), as the removal needs to know it; recorded once, by the main
// thread, before the child starts. A child records Written too: the folder
// its parent handed over is the one a console event removes.
void record_run_folder_fill(RunFolderFill fill);

// Up to 21 removal attempts for unpack_dir, 100 ms apart, stopping as soon as
// no directory stands there. Each attempt removes the tree through handles
// (base/tree_removal.h); on a system without the calls that needs, it is
// the shell's removal request, skipped when the tree holds a link or a path
// too long for it, followed by a long-path walk over whatever still stands.
void remove_unpack_dir();

// The call that carries out one removal request: SHFileOperationW (bound
// late in the console image, base/shell_calls.h). Tests swap it to count the
// requests. Null (as the loader leaves it, and as the other seams below)
// stands for the system's call.
using RemovalRequestFunction = int(WINAPI*)(LPSHFILEOPSTRUCTW);
extern RemovalRequestFunction g_removal_request;

// The removal through handles: remove_tree_through_handles (when null).
// False when the system lacks what it needs. Tests swap it to count the attempts, and to
// stand for such a system.
using HandleRemovalFunction = bool (*)(const wchar_t* directory);
extern HandleRemovalFunction g_handle_removal;
