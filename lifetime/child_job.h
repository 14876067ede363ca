// The job that ties the child to its parent: when the parent ends, in
// whatever way, the system ends the child.
#pragma once

#include <windows.h>

// A job that only this process holds (its handle is not inherited), which
// ends every process in it when its last handle closes: when this process
// ends, in whatever way. Processes that the application starts leave it
// silently, so an updater or a detached helper lives on as it would without
// the job, and the application may still make jobs of its own. Null when
// the system refuses (an old system, an outer job that forbids it).
HANDLE make_child_job();

// Puts `process`, created suspended, into `job` and only then lets its first
// thread run, so it never runs a single instruction outside the job. When the
// assignment fails the child runs without the job, as it would have without
// one. False when the child cannot be let run.
bool run_in_job(HANDLE job, HANDLE process, HANDLE thread);
