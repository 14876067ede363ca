#include "lifetime/run_lock.h"

#include "base/file_facts.h"
#include "base/private_dir.h"
#include "base/wide_text.h"
#include "launcher/state.h"

namespace {

// Delete access for the deletion through the handle at the end; reading the
// attributes and the owner costs nothing and keeps the handle useful.
constexpr DWORD kLockAccess = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;
// Others may read and write, never delete: a second opener that asks for
// delete access (a sweeper's claim) is refused while this handle is open.
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE open_lock(const wchar_t* path, SECURITY_ATTRIBUTES* security, DWORD disposition) {
    return open_lock_file(path, kLockAccess, kLockSharing, security, disposition);
}

}  // namespace

void hold_run_lock() {
    wchar_t path[kRunLockPathCapacity];
    copy_wide_bounded(path, g_state.unpack_dir, kRunLockPathCapacity);
    append_wide_bounded(path, kRunLockSuffix, kRunLockPathCapacity);
    // The private attributes carry no inheritance of the handle, and without
    // them (null) the handle is not inherited either.
    g_state.run_lock = open_lock(path, private_directory_attributes(), OPEN_ALWAYS);
}

void release_run_lock() {
    const DWORD attributes = GetFileAttributesW(g_state.unpack_dir);
    if (attributes != INVALID_FILE_ATTRIBUTES) return;  // the folder stands: keep the run marked live
    HANDLE lock = static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr));
    if (lock != nullptr) delete_claimed_lock(lock);
}

HANDLE claim_ended_run_lock(const wchar_t* lock_path) {
    return open_lock(lock_path, nullptr, OPEN_EXISTING);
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
