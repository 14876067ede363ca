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

// Whether `exit_code` shows that the program never ran: the loader's status
// for a missing library (0xC0000135) together with an import of the program,
// or of a library of its folder, that neither the folder nor the system
// provides. Then prints the launch message with the system's error and the
// line naming that import, and returns true. False for every other code,
// and for that status when every import is there: the program ran and ended
// with it of its own accord (passing on its own child's code, say), and the
// code is the program's. Reads the entry's files only for that status.
bool report_program_start_failure(uint32_t exit_code, const ApplicationEntry& entry);
