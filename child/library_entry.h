// The one way into a packed library: load its main library with the build's
// library search and call its export "run_code". Used by the child, from
// the run folder its parent filled, and by an in-place run, from the
// warm-start store.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "launcher/run_plan.h"

// The signature of the main library's export "run_code".
typedef int32_t (*RunCodeFunction)(int32_t argc, wchar_t** argv);

// Child, before it loads anything from the folder its parent handed over
// (unpack_dir): the folder must pass the parent's own rule (a folder, no
// link, this user's or the elevated owner's) and a live run must hold its
// lock, which the child must be able to join. Both are then held for the
// rest of the process: the folder cannot be renamed away while the
// application runs, and the child is a second holder of the lock, so its
// folder counts as live with or without the parent. The folder and the main
// library go by the folder's final path from the check on. A refusal ends
// the run with the load message and the system's error for it.
void check_and_hold_hand_over();

// Loads `entry.main_path` with the build's library search (dll_search):
// restricted, `entry.files_folder` (and the main library's own folder when it
// lies deeper) and System32 as the process's library directories, never the
// launcher's folder, the current one or PATH; classic, the system's standard
// order with `entry.files_folder` added and the library's own folder first.
// A library that cannot be loaded ends the run with the load message and the
// system's error, followed, for a missing module, by the line naming the
// first import nothing provides; one without run_code with the entry-point
// message. Returns what run_code returns.
int32_t enter_main_library(const ApplicationEntry& entry, int32_t argc, wchar_t** argv);
