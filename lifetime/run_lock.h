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

// Parent, before the unpack folder exists: creates the lock file new,
// readable and writable by the current user alone, not inherited by the
// child, and keeps it in run_lock. A file already at the name ends the run
// with the unpack-folder message. When it cannot be made for another reason
// run_lock stays null and the run goes on without it, silently.
void hold_run_lock();

// A run refused before its folder is claimed leaves nothing: deletes the
// lock that hold_run_lock made new through its handle (nothing else can have
// taken the name while the handle is open) and lets it go. Nothing when
// there is none.
void abandon_run_lock();

// Child: whether the lock beside `unpack_dir` is held by a live run (a
// claim of it is refused for sharing). `error` receives the reason it is
// not: the system's error for a lock that cannot be opened at all, or
// ERROR_ACCESS_DENIED for one that could be claimed.
enum class RunLockState { Held, NotHeld };
RunLockState probe_run_lock(const wchar_t* unpack_dir, DWORD& error);

// Child: opens the lock beside `unpack_dir` as a second holder and returns
// the handle (null when it cannot), kept for the rest of the process: while
// the application runs, its folder counts as live even when the parent is
// gone (killed while its child ran outside any job).
HANDLE join_run_lock(const wchar_t* unpack_dir);

// The end of a run, with its folder still standing: lets go of this run's
// own hold on the lock and claims it as a sweep would, trying again for a
// moment while a child that was just ordered to end dies. Claimed (the
// claim in `claim`): no other holder is left, and the folder may go. InUse:
// another process still holds the lock (a packed program's helper that
// outlives it, a second launch of the application that joined this run), so
// its files are still in use; the folder stays for a later start's sweep.
// NoLock: the run never had a lock, or it is gone (a sweep ended the run
// already): the folder goes as it would without one.
enum class RunEndClaim { Claimed, InUse, NoLock };
RunEndClaim claim_run_for_its_end(HANDLE& claim);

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
