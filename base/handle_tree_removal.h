// Removal of a directory tree through handles, never through a path looked
// up twice (base/handle_tree_removal.cpp says how).
#pragma once

#include <windows.h>

enum class HandleRemoval { Done, Unsupported };

// Deletes the tree at `directory` (a full path, "\\?\" form for a long one):
// a link in its place is deleted as the link. Done when the removal ran (what
// resisted it stays; nothing at the path counts as done); Unsupported when
// this system lacks a call it needs (relative opens, listing through a
// handle), and nothing was deleted.
HandleRemoval remove_tree_by_handle(const wchar_t* directory);

// Deletes the file, folder or link open at `entry` (with DELETE access)
// through its handle: at once where the system can (POSIX semantics), else
// when the last handle to it closes; a read-only attribute is cleared
// through the same handle when it is what refuses. False when it is refused.
bool delete_by_handle(HANDLE entry);

// Called, when set, between an entry's listing and its opening, with the
// folder's handle and the entry's name as listed (not terminated; the length
// in bytes). Tests set it to swap the entry for something else there.
using HandleRemovalStep = void (*)(HANDLE folder, const wchar_t* name, unsigned long name_bytes);
extern HandleRemovalStep g_between_listing_and_removal;
