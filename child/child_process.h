// Where the two run modes end: the parent starts itself again as the child
// and waits; the child loads the packaged application's main library and
// calls its export "run_code".
#pragma once

#include <stdint.h>
#include <wchar.h>

// The signature of the main library's export "run_code".
typedef int32_t (*RunCodeFunction)(int32_t argc, wchar_t** argv);

// Parent: publishes the hand-over variables, starts the child, waits, cleans
// up; returns the child's exit code (1 when unreadable).
int32_t run_child_process(int32_t argc, wchar_t** argv);

// Child: loads main_library_path with unpack_dir among the library
// directories and returns what run_code returns.
int32_t enter_main_library(int32_t argc, wchar_t** argv);
