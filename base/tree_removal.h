// Removal of what the shell's removal request cannot reach: paths longer than
// MAX_PATH, which a bundle with deep names produces.
#pragma once

#include <wchar.h>

// Deletes the tree at `directory` (a full path) through handles
// (base/handle_tree_removal.h); only where the system lacks the calls that
// needs, bottom-up through "\\?\" paths. Links of any kind (junctions,
// symbolic links) are deleted as links and never entered, so nothing
// outside `directory` is touched. A root that cannot be opened is left
// alone. Failures are silent: what cannot be deleted stays. Safe to run on
// two threads at once.
void remove_tree_without_following_links(const wchar_t* directory);

// The tree at `directory` removed through handles alone
// (base/handle_tree_removal.h), nothing looked up by name below it: true when
// that removal ran (what resisted it stays), false when this system lacks a
// call it needs or the path is not a full path below a root, and nothing was
// deleted.
bool remove_tree_through_handles(const wchar_t* directory);

// The same removal, except that a file that will not be deleted (above all a
// hard link whose file another process has loaded: a file mapped as an image
// cannot be deleted through any of its names, but it can be renamed) is
// moved through its handle into the folder `aside` under a number of its
// own, so that the tree itself still goes at once. `aside` must lie on the
// same volume; it is made private to the user when first needed and used
// only when it is the user's own folder. What cannot be moved either stays.
void remove_tree_moving_aside(const wchar_t* directory, const wchar_t* aside);

// True when the tree at `directory` (walked the same way, links not entered)
// holds a link or a path too long for the shell's removal request, or is a
// link itself. The request must then not be made: Wine's request goes into
// links and deletes what they point to, and, handed a path longer than its
// MAX_PATH buffers, deletes the contents of the process's current directory.
bool tree_is_unsafe_for_shell(const wchar_t* directory);
