// In place: the launcher's own process becomes the packaged application,
// loaded straight from the warm-start store, with no run folder and no
// second process.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Publishes QAVRIN_ONEFILE_DIRECTORY and QAVRIN_ORIGINAL_ARGV0 as a child's
// parent does (no parent marker, so a copy the application starts is a fresh
// launch), replaces argument 0 with this executable's path as a child's
// command line does, loads main_library_path with `files_folder` and System32
// as the library search, and returns what run_code returns. A library that
// cannot be loaded, or has no run_code, ends the run with the child's
// message for it.
int32_t enter_main_library_in_place(int32_t argc, wchar_t** argv, const wchar_t* files_folder);
