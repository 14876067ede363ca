#include "store/store_lock.h"

#include "base/file_facts.h"
#include "base/handle_tree_removal.h"
#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "lifetime/run_lock.h"

namespace {

constexpr size_t kIdentityDigits = 16;
constexpr size_t kLockSuffixLength = sizeof kStoreLockSuffix / sizeof kStoreLockSuffix[0] - 1;
// The product folder (as long as the store's own paths allow), a separator,
// an identity, and the longest mark behind it: ".stale-" and a process id.
constexpr size_t kOldStorePathCapacity = kStorePathCapacity + 1 + kIdentityDigits + 32;

// Appends without aborting: this runs beside a running application, and a
// path that does not fit only means that store stays.
bool append(wchar_t* path, const wchar_t* text) { return append_wide_if_fits(path, text, kOldStorePathCapacity); }

// Exactly the names the launcher gives stores: an upper-case spelling would
// name the same folder as a lower-case one on a file system that ignores
// case, so it is left alone rather than judged.
bool is_identity(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// The identity an entry of the product folder stands for, or false: a store
// (a folder or a link in a folder's place) or a store's lock file.
bool identity_of_entry(const WIN32_FIND_DATAW& found, wchar_t* identity) {
    const size_t length = wcslen(found.cFileName);
    if (length < kIdentityDigits || !is_identity(found.cFileName, kIdentityDigits)) return false;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_store = is_folder && length == kIdentityDigits;
    const bool is_lock = !is_folder && length == kIdentityDigits + kLockSuffixLength &&
                         wcscmp(found.cFileName + kIdentityDigits, kStoreLockSuffix) == 0;
    if (!is_store && !is_lock) return false;
    wmemcpy(identity, found.cFileName, kIdentityDigits);
    identity[kIdentityDigits] = L'\0';
    return true;
}

// The paths of one other identity's store, its lock and its aside name.
struct OldStorePaths {
    wchar_t store[kOldStorePathCapacity];
    wchar_t lock[kOldStorePathCapacity];
    wchar_t aside[kOldStorePathCapacity];
};

bool make_old_store_paths(OldStorePaths& paths, const wchar_t* product_folder, const wchar_t* identity) {
    wchar_t pid[24];
    format_decimal(static_cast<int64_t>(GetCurrentProcessId()), pid, 24);
    paths.store[0] = L'\0';
    if (!append(paths.store, product_folder) || !append(paths.store, L"\\") || !append(paths.store, identity)) {
        return false;
    }
    paths.lock[0] = paths.aside[0] = L'\0';
    return append(paths.lock, paths.store) && append(paths.lock, kStoreLockSuffix) &&
           append(paths.aside, paths.store) && append(paths.aside, kStaleStoreMark) && append(paths.aside, pid);
}

// Three long paths: kept out of the stack, which the parent keeps small.
OldStorePaths g_old_store_paths;

// One other identity: its store removed and its lock deleted when no run
// holds the lock. True when the lock was claimed.
bool remove_old_store(const wchar_t* product_folder, const wchar_t* identity) {
    OldStorePaths& paths = g_old_store_paths;
    if (!make_old_store_paths(paths, product_folder, identity)) return false;
    const bool store_stands = !nothing_at(paths.store);
    // Another account's folder is never touched (no run of this user uses
    // it either: a store must be owned to be used).
    if (store_stands && !entry_owned_by_current_user(paths.store)) return false;
    // A store without a lock file is claimed too; a lone lock whose store is
    // gone is not made again once deleted.
    const HANDLE lock = open_lock_file(paths.lock, DELETE | READ_CONTROL, 0, nullptr,
                                       store_stands ? OPEN_ALWAYS : OPEN_EXISTING);
    if (lock == nullptr) return false;  // a run holds it, or another start claimed it
    // A store that stays keeps its lock: a later start tries again.
    end_claim(lock, clear_store_name(paths.store, paths.aside) && handle_owned_by_current_user(lock));
    return true;
}

}  // namespace

bool clear_store_name(const wchar_t* store, const wchar_t* aside) {
    const DWORD attributes = GetFileAttributesW(store);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Never renamed: a rename by name may move what the link points to
        // (Wine's does), and the removal would then empty the target.
        remove_tree_without_following_links(store);
        return nothing_at(store);
    }
    // Renamed first, so that the name is free at once and whatever resists
    // the removal waits under a name later starts clear away: through the
    // store's own handle, opened as it is, into the folder that holds both
    // names, held while it happens. The two names differ only in their last
    // part.
    const wchar_t* store_name = wcsrchr(store, L'\\');
    const wchar_t* aside_name = wcsrchr(aside, L'\\');
    if (store_name == nullptr || aside_name == nullptr) return false;
    const size_t holder_length = static_cast<size_t>(store_name - store);
    wchar_t holder[kOldStorePathCapacity];
    if (holder_length >= kOldStorePathCapacity) return false;
    wmemcpy(holder, store, holder_length);
    holder[holder_length] = L'\0';
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    const OwnedHandle held(hold_owned_directory(holder, ownership));
    OwnedHandle entry(CreateFileW(store,                                                     // the store's folder
                                  DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,               // to rename it
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,    // anyone's
                                  nullptr,                                                   // not inherited
                                  OPEN_EXISTING,                                             // never create
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, // as it is
                                  nullptr));                                                 // no template
    if (held.valid() && entry.valid() && move_into_held_folder(entry.get(), held.get(), aside_name + 1)) {
        entry.close();
        // A link put in the store's place since the look above was moved
        // as the link, and goes as one.
        remove_tree_without_following_links(aside);
    }
    return nothing_at(store);
}

HANDLE hold_store_lock(const wchar_t* store) {
    wchar_t path[kOldStorePathCapacity];
    path[0] = L'\0';
    if (!append(path, store) || !append(path, kStoreLockSuffix)) return nullptr;
    // Reading data is what a claim's no-sharing open conflicts with (the
    // attributes alone would not be), and without delete sharing a claim's
    // delete access conflicts with this handle. The private attributes (or
    // null, the default) leave the handle out of the child's inheritance.
    return open_lock_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, private_directory_attributes(),
                          OPEN_ALWAYS);
}

void remove_old_stores(const wchar_t* product_folder, const wchar_t* own_name) {
    wchar_t pattern[kOldStorePathCapacity];
    pattern[0] = L'\0';
    if (!append(pattern, product_folder) || !append(pattern, L"\\*")) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = find_first_entry(pattern, found);
    if (search == INVALID_HANDLE_VALUE) return;
    const ULONGLONG started = GetTickCount64();
    int claimed = 0, names = 0;
    do {
        wchar_t identity[kIdentityDigits + 1];
        if (!identity_of_entry(found, identity) || wcscmp(identity, own_name) == 0) continue;
        if (++names > kMostOldStoreNames) break;
        if (GetTickCount64() - started >= kOldStoreBudgetMilliseconds) break;
        if (remove_old_store(product_folder, identity) && ++claimed >= kMostOldStoresPerStart) break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
