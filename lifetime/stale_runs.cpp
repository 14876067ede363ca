#include "lifetime/stale_runs.h"

#include <windows.h>

#include "base/file_facts.h"
#include "base/private_dir.h"
#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "launcher/state.h"
#include "lifetime/run_folder_pattern.h"
#include "lifetime/run_lock.h"

namespace {

// The holding folder (a part of unpack_dir), a separator, a name the system
// returns (at most MAX_PATH - 1 characters), the lock suffix.
constexpr size_t kSweepPathCapacity = kUnpackDirCapacity + 1 + MAX_PATH + kRunLockSuffixLength;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }


// Nothing stands at `path` (a file, folder or link).

// A run folder (or a link in its place) of an ended run: removed, then its
// lock. True when the lock was claimed (the run had ended).
bool sweep_run_folder(wchar_t* path, size_t path_length) {
    append_wide_bounded(path, kRunLockSuffix, kSweepPathCapacity);
    const HANDLE lock = claim_ended_run_lock(path);
    path[path_length] = L'\0';
    if (lock == nullptr) return false;  // no lock file, or its run is live
    if (!entry_owned_by_current_user(path)) {
        // Another account's folder (a launch refused to use it) is never
        // touched; the ended run's own lock file beside it goes.
        end_claim(lock, handle_owned_by_current_user(lock));
        return true;
    }
    remove_tree_without_following_links(path);
    // Something that resisted the removal keeps its lock: a later start
    // tries again.
    end_claim(lock, nothing_at(path));
    return true;
}

// A lock file whose folder is gone (its run ended after removing the folder,
// or before making it): deleted once claimed. The path names the lock file
// and ends as the folder's path. True when the lock was claimed.
bool sweep_lone_lock(wchar_t* path, size_t folder_path_length) {
    // A lock whose folder stands is the folder's business.
    path[folder_path_length] = L'\0';
    const bool folder_stands = !nothing_at(path);
    path[folder_path_length] = kRunLockSuffix[0];
    if (folder_stands) return false;
    const HANDLE lock = claim_ended_run_lock(path);
    path[folder_path_length] = L'\0';
    if (lock == nullptr) return false;
    // Checked after the claim: a run makes its lock before its folder, so a
    // folder that appears now belongs to an ended run and waits for a sweep.
    end_claim(lock, nothing_at(path) && handle_owned_by_current_user(lock));
    return true;
}

}  // namespace

void sweep_stale_runs() {
    // A run that could not mark itself live does not judge others either.
    if (g_state.run_lock == nullptr) return;
    const wchar_t* pattern = g_state.run_folder_pattern;
    if (pattern[0] == L'\0') return;

    // The holding folder and this run's own folder name in it.
    const wchar_t* own_name = nullptr;
    for (const wchar_t* cursor = g_state.unpack_dir; *cursor != L'\0'; ++cursor) {
        if (is_separator(*cursor)) own_name = cursor + 1;
    }
    // Only when this run's own folder fits the pattern is the pattern known
    // to describe the names this template gives.
    if (own_name == nullptr || !matches_run_folder_pattern(own_name, pattern)) return;
    const size_t holding_length = static_cast<size_t>(own_name - g_state.unpack_dir);

    wchar_t path[kSweepPathCapacity];
    wmemcpy(path, g_state.unpack_dir, holding_length);
    path[holding_length] = L'\0';
    // The mask also finds the lock files ("*" at the end takes the suffix).
    append_wide_bounded(path, pattern, kSweepPathCapacity);
    append_wide_bounded(path, L"*", kSweepPathCapacity);
    WIN32_FIND_DATAW found;
    const HANDLE search = find_first_entry(path, found);
    if (search == INVALID_HANDLE_VALUE) return;

    const ULONGLONG started = GetTickCount64();
    int runs = 0, names = 0;
    do {
        if (GetTickCount64() - started >= kSweepBudgetMilliseconds) break;
        const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool is_run_folder = is_folder && matches_run_folder_pattern(found.cFileName, pattern);
        const bool is_lock = !is_folder && matches_run_folder_pattern_with_suffix(found.cFileName, pattern,
                                                                                   kRunLockSuffix);
        if (!is_run_folder && !is_lock) continue;
        if (++names > kMostNamesPerSweep) break;
        path[holding_length] = L'\0';
        append_wide_bounded(path, found.cFileName, kSweepPathCapacity);
        const size_t path_length = wcslen(path);
        // This run's own folder and lock are held by this run; its own
        // claim would fail, but they are not even tried.
        if (wcsncmp(path + holding_length, own_name, wcslen(own_name)) == 0 &&
            (is_run_folder ? path_length : path_length - kRunLockSuffixLength) == wcslen(g_state.unpack_dir)) {
            continue;
        }
        const bool claimed = is_run_folder ? sweep_run_folder(path, path_length)
                                           : sweep_lone_lock(path, path_length - kRunLockSuffixLength);
        if (claimed && ++runs >= kMostRunsPerSweep) break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
