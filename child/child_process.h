// Where the two run modes end: the parent starts itself again as the child
// and waits; the child loads the packaged application's main library and
// calls its export "run_code".
#pragma once

#include <windows.h>

#include <stdint.h>
#include <wchar.h>

// The signature of the main library's export "run_code".
typedef int32_t (*RunCodeFunction)(int32_t argc, wchar_t** argv);

// How a child is started: which image, with which command line, and how the
// caller asked the window to show.
struct ChildStart {
    const wchar_t* image;
    wchar_t* command_line;
    // STARTF_USESHOWWINDOW when the caller asked for a way to show the
    // window (a shortcut set to run minimised, say), with that way; 0 when
    // the child is to decide for itself.
    DWORD show_flags;
    WORD show_window;
    // A packed program knows nothing of the run, so the parent gives it a
    // handle of its own to the run's lock and the store's lock: while it
    // runs, its files count as in use even when the launcher has been
    // killed. A library's child joins the lock itself.
    bool holds_run_locks;
};

// A library's child: this executable again, by its module path, with the
// caller's arguments re-quoted and argument 0 replaced
// (build_child_command_line); the launcher's own window settings are not
// handed on.
ChildStart library_child_start();

// A packed program, started at `program` (its full path, which stays valid
// for the run) in place of the child: with the caller's command line as it
// is (pass_command_line_through), since its own start-up code may split it
// by other rules than the system's, and with the way the caller asked the
// window to show, which is the program's to follow, as when started
// directly.
ChildStart program_start(const wchar_t* program);

// Parent: publishes the hand-over variables (argument 0 of `argv` as the
// original one) and starts `start` with the parent's standard handles,
// environment and current directory, in a job that ties it to this process
// when the system gives one. Returns the process handle that the main thread
// owns; a duplicate is shared with the console control handler
// (take_child_process). When the system refuses the start: writes the launch
// message with the system's error and returns null, leaving the run folder
// to the caller.
HANDLE start_child_process(wchar_t** argv, const ChildStart& start);

// True when the child has ended within `milliseconds`.
bool child_ends_within(HANDLE child, uint32_t milliseconds);

// Waits for the child without a time limit, closes the main thread's handle
// and the shared one (unless a console event took it) and returns the
// child's exit code, 1 when the system cannot report it.
int32_t wait_for_child(HANDLE child);

// Takes the shared child handle out of child_process, leaving none: the
// thread that gets it owns it (waits on, terminates and closes it), the other
// finds null.
HANDLE take_child_process();
