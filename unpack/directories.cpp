// Directories above the unpacked files, made on demand and remembered.
#include "unpack/directories.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
// After windows.h: the CSIDL numbers.
#include <shlobj.h>

#include "base/private_dir.h"
#include "base/shell_calls.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "launcher/state.h"

namespace {

constexpr wchar_t kHomeTemplate[] = L"{HOME}";
// SHGetFolderPathW's MAX_PATH, and more.
constexpr size_t kHomeCapacity = 4096;
// The file path copy that the climb cuts up.
constexpr size_t kClimbPathCapacity = 4096;
constexpr size_t kDriveDesignatorLength = 2;  // "X:"

// The unpack directory itself is made for the current user alone; what is
// made inside it inherits that access list.
bool create_directory(const wchar_t* path) {
    SECURITY_ATTRIBUTES* security =
        wcscmp(path, g_state.unpack_dir) == 0 ? private_directory_attributes() : nullptr;
    return CreateDirectoryW(path,       // directory
                            security);  // null: the default security
}

// The profile folder goes first, so neither it nor any folder above it is
// ever handed to CreateDirectoryW on the way up from the unpack directory.
// It is the folder "{HOME}" names, found as the image finds its own folders
// (base/shell_calls.h: without the shell in the console image), and reported
// as that template's failure when the system gives none.
void seed_known_directories() {
    wchar_t home[kHomeCapacity];
    if (g_shell_calls.user_folder(CSIDL_PROFILE, home) != S_OK) abort_expansion_failed(kHomeTemplate);
    // As the folder variable leaves it: no backslash at the end, so a
    // profile at a drive's root is "D:".
    for (size_t length = wcslen(home); length > 0 && home[length - 1] == L'\\'; --length) home[length - 1] = L'\0';
    // Without memory for this one small copy the list cannot start with the
    // profile folder as everything else assumes; the run cannot go on sanely.
    wchar_t* copy = duplicate_wide(home);
    if (copy == nullptr) abort_process();
    g_state.created_dirs[0] = copy;
    g_state.created_dir_count = 1;
}

bool is_known_directory(const wchar_t* path) {
    // Exact code units: no case folding, no normalisation.
    for (int32_t i = 0; i < g_state.created_dir_count; ++i) {
        if (wcscmp(g_state.created_dirs[i], path) == 0) return true;
    }
    return false;
}

void remember_directory(const wchar_t* path) {
    if (static_cast<size_t>(g_state.created_dir_count) >= kCreatedDirsCapacity) return;
    // Without memory the directory is simply not remembered, as when the list
    // is full: it costs another CreateDirectoryW the next time, nothing else.
    wchar_t* copy = duplicate_wide(path);
    if (copy == nullptr) return;
    g_state.created_dirs[g_state.created_dir_count] = copy;
    ++g_state.created_dir_count;
}

// Index of the last backslash at index 1 or later, or 0 when there is none:
// a leading backslash is never a separator to cut at.
size_t last_separator(const wchar_t* path) {
    for (size_t i = wcslen(path); i > 1; --i) {
        if (path[i - 1] == L'\\') return i - 1;
    }
    return 0;
}

// True when `path` names something below the run folder (not the folder
// itself).
bool lies_inside_run_folder(const wchar_t* path) {
    const size_t length = wcslen(g_state.unpack_dir);
    return length > 0 && wcsncmp(path, g_state.unpack_dir, length) == 0 && path[length] == L'\\' &&
           path[length + 1] != L'\0';
}

bool is_known_directory_in_any_case(const wchar_t* path) {
    for (int32_t i = 0; i < g_state.created_dir_count; ++i) {
        if (CompareStringOrdinal(g_state.created_dirs[i], -1, path, -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

// A directory that stands inside the run folder although this run did not
// make it was put there by someone else between the folder's check and now
// (the folder is this user's alone, so only a process of this user, or
// a swap the held folder should have made impossible): nothing is written
// into it. A plain file at the name is left to the file's open, which
// reports it. The same spelling in another letter case is the run's own
// folder met again. Once the list is full a directory made by this run may
// no longer be in it, and a run folder that stood before the run holds
// folders the run never made; such a one must at least be a folder of this
// user's and no link, as the run folder itself.
void refuse_directory_not_made_here(const wchar_t* path) {
    if (!lies_inside_run_folder(path)) return;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
    if (is_known_directory_in_any_case(path)) return;
    const bool list_full = static_cast<size_t>(g_state.created_dir_count) >= kCreatedDirsCapacity;
    if ((list_full || g_state.run_folder_found_standing) &&
        check_directory_ownership(path) == DirectoryOwnership::Owned) {
        return;
    }
    exit_unpack_dir_not_owned(path);
}

}  // namespace

CreateDirectoryCall g_create_directory;

bool create_one_directory(const wchar_t* path) {
    return g_create_directory != nullptr ? g_create_directory(path) : create_directory(path);
}

void remember_made_directory(const wchar_t* path) {
    if (g_state.created_dir_count == 0) seed_known_directories();
    if (!is_known_directory(path)) remember_directory(path);
}

bool ensure_directory(const wchar_t* path) {
    if (g_state.created_dir_count == 0) seed_known_directories();
    if (is_known_directory(path)) return true;
    if (wcslen(path) == kDriveDesignatorLength && path[1] == L':') return true;
    if (!create_one_directory(path)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        refuse_directory_not_made_here(path);
    }
    remember_directory(path);
    return true;
}

namespace {

// Tries the directory first and climbs towards the root only while creation
// fails; then every level that failed is tried once more, top-down. For
// U\a\b with only U's parent existing the calls are U\a\b, U\a, U, U\a,
// U\a\b. The climb runs in the caller's buffer instead of one stack frame
// (and one path copy) per level: the cuts are the terminators written into
// it, and going down again puts each cut's backslash back, the highest first.
bool climb_and_create(wchar_t* path) {
    size_t failed_levels = 0;
    bool stopped_at_existing = false;
    for (;;) {
        if (ensure_directory(path)) {
            stopped_at_existing = true;
            break;
        }
        ++failed_levels;
        const size_t separator = last_separator(path);
        if (separator == 0) break;  // the top: nothing above it to make
        path[separator] = L'\0';
    }
    if (failed_levels == 0) return true;

    // Down again. The text currently ends at the highest cut; when that level
    // exists, the first level to retry is the one below it.
    if (stopped_at_existing) path[wcslen(path)] = L'\\';
    bool exists = false;
    for (size_t level = 0; level < failed_levels; ++level) {
        if (level > 0) path[wcslen(path)] = L'\\';
        exists = ensure_directory(path);
    }
    return exists;
}

}  // namespace

bool ensure_containing_directories(const wchar_t* file_path) {
    if (file_path == nullptr) abort_process();
    wchar_t path[kClimbPathCapacity];
    copy_wide_bounded(path, file_path, kClimbPathCapacity);
    const size_t separator = last_separator(path);
    if (separator == 0) return true;  // no directory to make
    path[separator] = L'\0';
    return climb_and_create(path);
}

bool ensure_directory_tree(const wchar_t* directory) {
    if (directory == nullptr) abort_process();
    wchar_t path[kClimbPathCapacity];
    copy_wide_bounded(path, directory, kClimbPathCapacity);
    return climb_and_create(path);
}
