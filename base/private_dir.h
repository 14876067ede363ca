// Who may use the unpack directory. Its name can be predicted and the
// template may point into a folder other accounts can write, so the parent
// creates it readable and writable by the current user alone, and refuses to
// unpack into one that another account made first (it could hold a planted
// library that the child would load) or into a link that leads elsewhere.
#pragma once

#include <windows.h>

// Attributes whose access list grants only the current user (by the user's
// own SID from the process token) and, when the process runs in an
// AppContainer, that AppContainer's SID; inherited by everything created
// inside and shielded from the containing folder's entries. Made once and
// kept. Null when they cannot be made, which leaves the system's default
// security.
SECURITY_ATTRIBUTES* private_directory_attributes();

// Attributes for a file that the current user (and AppContainer) may read,
// run and delete, but neither write nor give itself the right to write: the
// owner's implicit right to change the access list is taken away by an entry
// for the owner-rights SID. An access list belongs to the file, so every hard
// link to it is protected alike, and deleting a link needs no change to it
// (a read-only attribute would have to be cleared, on the shared file, before
// a link could be deleted). Null when they cannot be made.
SECURITY_ATTRIBUTES* read_only_file_attributes();

// Where the AppContainer SID comes from: the process token, or null when
// there is none. Tests replace it to stand in for an AppContainer token.
using AppContainerSidQuery = PSID (*)();
extern AppContainerSidQuery g_app_container_sid_query;

// Ends the run with a message on standard error and exit code 2 unless the
// object at `directory` is not a link (junction, symbolic link or other
// reparse point) and its owner is the current user (the token's user or its
// default owner, which is what an elevated token gives new objects). Called
// once the parent has created the folder and before anything is written into
// it, so that a folder or link planted at the name before or during the
// creation is caught. A path that does not exist passes: its creation failed,
// and writing the first file reports that.
void refuse_foreign_or_linked_directory(const wchar_t* directory);

// The same checks without ending the run, for folders whose use is optional.
enum class DirectoryOwnership { Owned, Missing, Refused };
DirectoryOwnership check_directory_ownership(const wchar_t* directory);

// The decision itself: may a folder owned by `owner` be used by a process
// whose token names `user` and `default_owner`? Null SIDs never match.
bool owner_is_current_user(PSID owner, PSID user, PSID default_owner);

// True when the file or folder open at `object` (with READ_CONTROL) is owned
// by the current user, as the unpack directory's owner is judged. False when
// the owner cannot be read.
bool handle_owned_by_current_user(HANDLE object);

// The same for the file, folder or link at `path`, read from the entry
// itself: a link's own owner, not its target's. False when it cannot be
// opened.
bool entry_owned_by_current_user(const wchar_t* path);
