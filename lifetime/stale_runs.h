// The sweep: run folders that earlier launches of this launcher left behind
// (the parent was killed, a run failed, a removal gave up) are removed at a
// later start, once their lock file proves that their run is over.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Parent, once its child runs and only while it holds its own lock and has
// a run_folder_pattern. Looks in the folder that holds unpack_dir for other
// run folders of that pattern (directories or links, owned by the current user) whose lock file
// can be claimed, removes each (links as links, never entering them) and
// then its lock file; a lock file whose folder is gone is deleted the same
// way. A folder without a lock file is never touched. Bounded: at most
// kMostRunsPerSweep claimed runs, kMostNamesPerSweep matching names looked
// at, and no new run begun after kSweepBudgetMilliseconds; the rest is left
// for later starts. Failures are silent.
constexpr int kMostRunsPerSweep = 8;
constexpr int kMostNamesPerSweep = 64;
constexpr unsigned kSweepBudgetMilliseconds = 50;
void sweep_stale_runs();
