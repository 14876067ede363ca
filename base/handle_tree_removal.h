// Removal of a directory tree through handles, never through a path looked
// up twice (base/handle_tree_removal.cpp says how).
#pragma once

#include <windows.h>

enum class HandleRemoval { Done, Unsupported };

// Where a removal puts the files it cannot delete (above all a hard link
// whose file another process has loaded: a file mapped as an image cannot
// be deleted through any of its names, but it can be renamed): the folder
// at `path`, made private to the user and held on its first use, the names
// in it numbered. Moves go through the file's own handle, relative to the
// held folder, never by path. `held` starts null; let_go_of_aside_folder
// closes it (the folder stays for a later start to remove).
struct AsideFolder {
    const wchar_t* path;
    HANDLE held;
};
void let_go_of_aside_folder(AsideFolder& aside);

// Deletes the tree at `directory` (a full path, "\\?\" form for a long one):
// a link in its place is deleted as the link. Done when the system has the
// calls this needs (relative opens, listing through a handle): the removal
// then ran, and what resisted it stays; a root that does not exist or cannot
// be opened is left alone. Unsupported, with nothing deleted, only when the
// system (or the volume) lacks those calls. With `aside` (may be null) a
// file that will not be deleted is moved there instead.
HandleRemoval remove_tree_by_handle(const wchar_t* directory, AsideFolder* aside);

// Deletes the file, folder or link open at `entry` (with DELETE and
// FILE_READ_ATTRIBUTES access) through its handle: at once where the system
// can (POSIX semantics, ignoring a read-only attribute), else when the last
// handle to it closes. On a system without the first, a read-only attribute
// that refuses the deletion is cleared through a handle of its own, and put
// back before this returns wherever the file stays (another name of it, or
// a deletion still refused). False when it is refused.
bool delete_by_handle(HANDLE entry);

// delete_by_handle, and when that is refused, a move into `aside` through
// the entry's handle. False when both are refused (or `aside` is null).
bool delete_or_move_aside(HANDLE entry, AsideFolder* aside);

// Renames the file or folder open at `entry` (with DELETE access) to `name`
// (one name, shorter than MAX_PATH) in the folder open at `folder`: a name
// relative to the folder's handle, no path looked up. Nothing in the way is
// replaced. False when refused.
bool move_into_held_folder(HANDLE entry, HANDLE folder, const wchar_t* name);

// Called, when set, between an entry's listing and its opening, with the
// folder's handle and the entry's name as listed (not terminated; the length
// in bytes). Tests set it to swap the entry for something else there.
using HandleRemovalStep = void (*)(HANDLE folder, const wchar_t* name, unsigned long name_bytes);
extern HandleRemovalStep g_between_listing_and_removal;
