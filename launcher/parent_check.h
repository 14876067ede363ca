// The run-mode decision: a parent run unpacks and starts the child; a child
// run loads the application.
#pragma once

#include "launcher/state.h"

// Child when QAVRIN_ONEFILE_PARENT names a running process of this very
// executable file (compared in canonical form, see own_path.h); otherwise
// Parent, and an invalid marker is removed together with QAVRIN_ONEFILE_START.
RunMode decide_run_mode();

// Removes QAVRIN_ONEFILE_PARENT and QAVRIN_ONEFILE_START from this process's
// environment: what a parent run does with markers that are not its own.
void forget_hand_over_markers();
