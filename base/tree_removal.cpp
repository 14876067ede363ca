// A walk over a directory tree through "\\?\" paths, bottom-up, that never
// enters a link. It deletes what the shell's removal request could not reach,
// or only checks whether the tree holds anything the request must not get. It keeps one open search per level on a
// stack of its own (on the heap, so that the deepest tree the path limit
// allows costs no thread stack) and one path buffer that grows and shrinks as
// it goes down and up.
#include "base/tree_removal.h"

#include <windows.h>

#include "base/handle_tree_removal.h"

namespace {

// The longest path the system accepts in "\\?\" form, and its terminator.
constexpr size_t kLongPathCapacity = 32768;
// Every level adds a backslash and a name of at least one character.
constexpr size_t kMaxDepth = kLongPathCapacity / 2;
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kSearchPattern[] = L"\\*";
// The shell's request joins names into MAX_PATH buffers, "\*" included.
constexpr size_t kLongestPathForShell = MAX_PATH - 1 - 2;

enum class WalkAction { Delete, FindWhatTheShellMustNotGet };

struct Walk {
    wchar_t* path;  // kLongPathCapacity characters
    size_t length;
    // How much longer the "\\?\" form is than the form the caller gave.
    size_t prefix_growth;
    HANDLE* searches;       // kMaxDepth open searches, the deepest last
    size_t* level_lengths;  // path length of each searched directory
    size_t depth;
};

bool append(Walk& walk, const wchar_t* text) {
    const size_t extra = wcslen(text);
    if (walk.length + extra + 1 > kLongPathCapacity) return false;
    wmemcpy(walk.path + walk.length, text, extra + 1);
    walk.length += extra;
    return true;
}

void cut_to(Walk& walk, size_t length) {
    walk.length = length;
    walk.path[length] = L'\0';
}

bool too_long_for_shell(const Walk& walk) {
    return walk.length - walk.prefix_growth > kLongestPathForShell;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Deletes the file, link or empty directory at the walk's path; clears a
// read-only attribute when it is what refused the deletion. (Only on a
// system without the handle calls, which has no hard links to share one.)
void delete_here(const Walk& walk, bool as_directory) {
    const BOOL deleted = as_directory ? RemoveDirectoryW(walk.path) : DeleteFileW(walk.path);
    if (deleted) return;
    const DWORD attributes = GetFileAttributesW(walk.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(walk.path, attributes & ~FILE_ATTRIBUTE_READONLY);
        as_directory ? RemoveDirectoryW(walk.path) : DeleteFileW(walk.path);
    }
}

// Opens a search of the directory at the walk's path; `found` receives its
// first entry. False when the directory cannot be listed or is too deep.
bool open_level(Walk& walk, WIN32_FIND_DATAW& found) {
    if (walk.depth == kMaxDepth) return false;
    const size_t directory_length = walk.length;
    if (!append(walk, kSearchPattern)) return false;
    HANDLE search = FindFirstFileW(walk.path, &found);
    cut_to(walk, directory_length);
    if (search == INVALID_HANDLE_VALUE) return false;
    walk.searches[walk.depth] = search;
    walk.level_lengths[walk.depth] = directory_length;
    ++walk.depth;
    return true;
}

bool starts_with(const wchar_t* text, const wchar_t* start) {
    return wcsncmp(text, start, wcslen(start)) == 0;
}

bool is_drive_root(const wchar_t* text) {
    return ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
           text[1] == L':' && text[2] == L'\\';
}

// The text after "server\share\", or null when there is no folder below the share.
const wchar_t* below_share(const wchar_t* server) {
    const wchar_t* separator = wcschr(server, L'\\');
    if (separator == nullptr) return nullptr;
    separator = wcschr(separator + 1, L'\\');
    return separator != nullptr ? separator + 1 : nullptr;
}

// Puts the "\\?\" form of `directory`, a full drive or UNC path, into the
// walk's path. Refuses anything else, and a bare drive or share root: the
// walk only ever works on a folder below one.
bool make_long_path(const wchar_t* directory, Walk& walk) {
    // Normalised first ("\\?\" paths take no "/", "." or ".."), into the
    // walk's own buffer, then moved behind the prefix.
    wchar_t* full = walk.path;
    const DWORD length = GetFullPathNameW(directory, kLongPathCapacity, full, nullptr);
    if (length == 0 || length >= kLongPathCapacity) return false;
    size_t full_length = length;
    while (full_length > 0 && full[full_length - 1] == L'\\') full[--full_length] = L'\0';

    const wchar_t* prefix = nullptr;
    size_t kept_from = 0;  // where the kept part of `full` starts
    const wchar_t* below_root = nullptr;
    if (starts_with(full, kLongUncPrefix)) {
        prefix = L"";
        below_root = below_share(full + wcslen(kLongUncPrefix));
    } else if (starts_with(full, kLongPrefix) && is_drive_root(full + wcslen(kLongPrefix))) {
        prefix = L"";
        below_root = full + wcslen(kLongPrefix) + 3;
    } else if (starts_with(full, L"\\\\") && full[2] != L'?' && full[2] != L'.') {
        prefix = kLongUncPrefix;
        kept_from = 2;  // "\\server\share" becomes "\\?\UNC\server\share"
        below_root = below_share(full + 2);
    } else if (is_drive_root(full)) {
        prefix = kLongPrefix;
        below_root = full + 3;
    }
    if (prefix == nullptr || below_root == nullptr || *below_root == L'\0') return false;

    const size_t kept_length = full_length - kept_from;
    const size_t prefix_length = wcslen(prefix);
    if (prefix_length + kept_length + 1 > kLongPathCapacity) return false;
    wmemmove(full + prefix_length, full + kept_from, kept_length + 1);
    wmemcpy(full, prefix, prefix_length);
    walk.length = prefix_length + kept_length;
    walk.prefix_growth = prefix_length - kept_from;
    return true;
}

// The walk below the root. Deleting: every entry bottom-up, links removed as
// links. Checking: true at the first link or path too long for the shell.
bool walk_below_root(Walk& walk, WalkAction action) {
    WIN32_FIND_DATAW found;
    bool have_entry = open_level(walk, found);
    if (!have_entry && action == WalkAction::Delete) delete_here(walk, true);
    bool found_unsafe = false;
    while (walk.depth > 0) {
        const size_t top = walk.depth - 1;
        if (!have_entry || found_unsafe) {
            // This level is done: listed to its end, or the answer is known.
            FindClose(walk.searches[top]);
            cut_to(walk, walk.level_lengths[top]);
            if (action == WalkAction::Delete) delete_here(walk, true);
            walk.depth = top;
            if (walk.depth > 0) {
                cut_to(walk, walk.level_lengths[walk.depth - 1]);
                if (!found_unsafe) have_entry = FindNextFileW(walk.searches[walk.depth - 1], &found) != FALSE;
            }
            continue;
        }
        const size_t level_length = walk.level_lengths[top];
        if (is_dot_or_dot_dot(found.cFileName)) {
            have_entry = FindNextFileW(walk.searches[top], &found) != FALSE;
            continue;
        }
        if (!append(walk, L"\\") || !append(walk, found.cFileName)) {
            // Past even the long-path limit: nothing can reach it.
            cut_to(walk, level_length);
            if (action == WalkAction::FindWhatTheShellMustNotGet) {
                found_unsafe = true;
            } else {
                have_entry = FindNextFileW(walk.searches[top], &found) != FALSE;
            }
            continue;
        }
        const bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (action == WalkAction::FindWhatTheShellMustNotGet && (is_link || too_long_for_shell(walk))) {
            found_unsafe = true;
            cut_to(walk, level_length);
            continue;
        }
        if (is_directory && !is_link && open_level(walk, found)) {
            have_entry = true;  // `found` holds the first entry one level down
            continue;
        }
        // A file, a link (deleted as the link it is, never entered), or a
        // directory that cannot be listed.
        if (action == WalkAction::Delete) delete_here(walk, is_directory);
        cut_to(walk, level_length);
        have_entry = FindNextFileW(walk.searches[top], &found) != FALSE;
    }
    return found_unsafe;
}

bool walk_tree(const wchar_t* directory, WalkAction action, AsideFolder* aside = nullptr) {
    HANDLE heap = GetProcessHeap();
    Walk walk = {};
    walk.path = static_cast<wchar_t*>(HeapAlloc(heap, 0, kLongPathCapacity * sizeof(wchar_t)));
    walk.searches = static_cast<HANDLE*>(HeapAlloc(heap, 0, kMaxDepth * sizeof(HANDLE)));
    walk.level_lengths = static_cast<size_t*>(HeapAlloc(heap, 0, kMaxDepth * sizeof(size_t)));
    bool found_unsafe = false;
    if (walk.path != nullptr && walk.searches != nullptr && walk.level_lengths != nullptr &&
        make_long_path(directory, walk)) {
        if (action == WalkAction::Delete) {
            // Through handles wherever the system has the calls; the walk by
            // name below is for systems without them alone, never a second
            // try after a removal through handles (what resisted that, a
            // root that could not be opened, stays).
            if (remove_tree_by_handle(walk.path, aside) == HandleRemoval::Unsupported) {
                const DWORD attributes = GetFileAttributesW(walk.path);
                if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                        delete_here(walk, true);  // the folder was replaced by a link: the link only
                    } else {
                        walk_below_root(walk, action);
                    }
                }
            }
        } else {
            const DWORD attributes = GetFileAttributesW(walk.path);
            const bool is_directory =
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool is_link =
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (is_link || too_long_for_shell(walk)) {
                found_unsafe = true;
            } else if (is_directory) {
                found_unsafe = walk_below_root(walk, action);
            }
        }
    }
    if (walk.level_lengths != nullptr) HeapFree(heap, 0, walk.level_lengths);
    if (walk.searches != nullptr) HeapFree(heap, 0, walk.searches);
    if (walk.path != nullptr) HeapFree(heap, 0, walk.path);
    return found_unsafe;
}

}  // namespace

void remove_tree_without_following_links(const wchar_t* directory) {
    walk_tree(directory, WalkAction::Delete);
}

void remove_tree_moving_aside(const wchar_t* directory, const wchar_t* aside) {
    AsideFolder folder = {aside, nullptr};
    walk_tree(directory, WalkAction::Delete, &folder);
    let_go_of_aside_folder(folder);
}

bool remove_tree_through_handles(const wchar_t* directory) {
    HANDLE heap = GetProcessHeap();
    Walk walk = {};
    walk.path = static_cast<wchar_t*>(HeapAlloc(heap, 0, kLongPathCapacity * sizeof(wchar_t)));
    const bool ran = walk.path != nullptr && make_long_path(directory, walk) &&
                     remove_tree_by_handle(walk.path, nullptr) == HandleRemoval::Done;
    if (walk.path != nullptr) HeapFree(heap, 0, walk.path);
    return ran;
}

bool tree_is_unsafe_for_shell(const wchar_t* directory) {
    return walk_tree(directory, WalkAction::FindWhatTheShellMustNotGet);
}
