// Where the two run modes end: the parent starts itself again as the child
// and waits; the child loads the packaged application's main library and
// calls its export "run_code".
#pragma once

#include <windows.h>

#include <stdint.h>
#include <wchar.h>

// The signature of the main library's export "run_code".
typedef int32_t (*RunCodeFunction)(int32_t argc, wchar_t** argv);

// Parent: publishes the hand-over variables and starts the child with the
// parent's arguments (argument 0 replaced), standard handles, environment and
// current directory, in the child's job when there is one. With `program`
// (a launcher of a program: the unpacked first entry), starts that program
// in place of the child, with the caller's command line as it is. Returns the process handle that
// the main thread owns; a duplicate is shared with the console control
// handler (take_child_process). When the system refuses the start: writes
// the launch message with the system's error and returns null, leaving the
// run folder to the caller.
HANDLE start_child_process(wchar_t** argv, const wchar_t* program);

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

// Child: loads main_library_path with unpack_dir among the library
// directories and returns what run_code returns.
int32_t enter_main_library(int32_t argc, wchar_t** argv);
