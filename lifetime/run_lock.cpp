#include "lifetime/run_lock.h"

#include "base/file_facts.h"
#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "launcher/state.h"

namespace {

// Delete access for the deletion through the handle at the end; reading the
// attributes and the owner costs nothing and keeps the handle useful.
constexpr DWORD kLockAccess = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;
// A holder (the parent, and the child it starts) shares everything with the
// other holder, and holds delete access itself: an opener that asks for
// delete access without sharing deletion (a sweeper's claim, a child's
// check) conflicts with that and is refused while any holder's handle is
// open.
constexpr DWORD kHolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kClaimSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// How long the end of a run waits for a child it ordered to end to let go
// of the lock: 20 more claims, 100 ms apart (as the removal's own retries).
constexpr int kEndClaimRetries = 20;
constexpr DWORD kEndClaimPauseMilliseconds = 100;

void lock_path_of(const wchar_t* unpack_dir, wchar_t* path) {
    copy_wide_bounded(path, unpack_dir, kRunLockPathCapacity);
    append_wide_bounded(path, kRunLockSuffix, kRunLockPathCapacity);
}

}  // namespace

void hold_run_lock() {
    wchar_t path[kRunLockPathCapacity];
    lock_path_of(g_state.unpack_dir, path);
    // Made new: a file already at the name was not made by this run (the
    // name holds this process's id and start time), and trusting it would
    // let whoever planted it decide when the run counts as ended. The
    // private attributes carry no inheritance of the handle, and without
    // them (null) the handle is not inherited either.
    g_state.run_lock = open_lock_file(path, kLockAccess, kHolderSharing, private_directory_attributes(), CREATE_NEW);
    if (g_state.run_lock != nullptr) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) exit_unpack_dir_not_owned(g_state.unpack_dir);
    // Any other failure (a read-only holding folder, say): the run goes on
    // without a lock, and the folder's own creation reports what is wrong.
}

void abandon_run_lock() {
    const HANDLE lock = static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr));
    if (lock != nullptr) delete_claimed_lock(lock);
}

RunLockState probe_run_lock(const wchar_t* unpack_dir, DWORD& error) {
    wchar_t path[kRunLockPathCapacity];
    lock_path_of(unpack_dir, path);
    const OwnedHandle claim(open_lock_file(path, kLockAccess, kClaimSharing, nullptr, OPEN_EXISTING));
    if (claim.valid()) {
        error = ERROR_ACCESS_DENIED;
        return RunLockState::NotHeld;
    }
    error = GetLastError();
    return error == ERROR_SHARING_VIOLATION ? RunLockState::Held : RunLockState::NotHeld;
}

HANDLE join_run_lock(const wchar_t* unpack_dir) {
    wchar_t path[kRunLockPathCapacity];
    lock_path_of(unpack_dir, path);
    return open_lock_file(path, kLockAccess, kHolderSharing, nullptr, OPEN_EXISTING);
}

RunEndClaim claim_run_for_its_end(HANDLE& claim) {
    claim = nullptr;
    const HANDLE own = static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr));
    if (own == nullptr) return RunEndClaim::NoLock;
    CloseHandle(own);
    wchar_t path[kRunLockPathCapacity];
    lock_path_of(g_state.unpack_dir, path);
    for (int attempt = 0;; ++attempt) {
        claim = claim_ended_run_lock(path);
        if (claim != nullptr) return RunEndClaim::Claimed;
        if (GetLastError() != ERROR_SHARING_VIOLATION) return RunEndClaim::NoLock;
        if (attempt == kEndClaimRetries) return RunEndClaim::InUse;
        Sleep(kEndClaimPauseMilliseconds);
    }
}

HANDLE claim_ended_run_lock(const wchar_t* lock_path) {
    return open_lock_file(lock_path, kLockAccess, kClaimSharing, nullptr, OPEN_EXISTING);
}

void delete_claimed_lock(HANDLE lock) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    // The file goes when the handle closes; a refusal leaves it for a later sweep.
    SetFileInformationByHandle(lock, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(lock);
}

void end_claim(HANDLE lock, bool delete_lock) {
    if (delete_lock) {
        delete_claimed_lock(lock);
    } else {
        CloseHandle(lock);
    }
}
