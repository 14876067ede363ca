// The lock file that tells a live run from an ended one without process ids
// (which the system reuses): "<unpack_dir>.lock", next to the unpack folder
// rather than in it (the folder holds exactly the bundle's files). The parent
// holds it open without delete sharing for its whole run; the system closes
// it when the process ends in any way, so a lock file that can be opened for
// deletion belongs to a run that is over.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "launcher/state.h"

constexpr wchar_t kRunLockSuffix[] = L".lock";
constexpr size_t kRunLockSuffixLength = sizeof kRunLockSuffix / sizeof kRunLockSuffix[0] - 1;
// unpack_dir and the suffix.
constexpr size_t kRunLockPathCapacity = kUnpackDirCapacity + kRunLockSuffixLength;

// Parent, before the unpack folder exists: creates (or opens) the lock file,
// readable and writable by the current user alone, not inherited by the
// child, and keeps it in run_lock. When it cannot be made run_lock stays
// null and the run goes on without it, silently.
void hold_run_lock();

// Once nothing stands at unpack_dir: deletes the lock file and lets it go.
// While the folder still stands (a removal that gave up) the lock stays held
// until the process ends, and a later launcher's sweep finds it ended.
// Safe on two threads at once: one takes the handle, the other finds none.
void release_run_lock();

// The proof that a run is over: opens the lock file at `lock_path` with
// delete access (links are opened as links), which succeeds only when no
// live run holds it. While the handle is open no other launcher can claim
// the same lock, so one sweeper at a time works on a folder. Null when the
// file is missing, held, or cannot be opened.
HANDLE claim_ended_run_lock(const wchar_t* lock_path);

// Deletes the claimed lock file through its handle (so nothing can take the
// name in between) and closes the handle.
void delete_claimed_lock(HANDLE lock);

// Ends a claim: deletes the lock file (delete_claimed_lock) when `delete_lock`
// holds, else only lets go of it, so that a later start can claim it again.
void end_claim(HANDLE lock, bool delete_lock);
