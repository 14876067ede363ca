// What the launcher says when the application never got to run: its main
// library could not be loaded (the child), or its program could not be
// started (the parent). The message line of the failure comes first, then,
// where a library could not be found, one more line naming it.
#pragma once

#include <stdint.h>

#include "launcher/run_plan.h"

// Names, on standard error, the first import of the main entry that neither
// its own folder, the entry's folder of files nor the system provides, when
// there is one; nothing otherwise. Reads those files: for failed launches
// only.
void report_missing_import(const ApplicationEntry& entry);

// Whether `exit_code` is how the system ends a program that it could not
// start: the loader's status for a missing library, a missing export or
// ordinal, an image of the wrong kind or a library whose start-up failed,
// before the program's own code ran. Then prints the launch message with the
// system's error of that status and, for a missing library, the line of
// report_missing_import, and returns true.
bool report_program_start_failure(uint32_t exit_code, const ApplicationEntry& entry);
