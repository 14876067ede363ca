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
// run, delete and link to (which takes writing its attributes: times and
// flags, never its bytes), but neither write nor give itself the right to
// write: the owner's implicit right to change the access list is taken away
// by an entry for the owner-rights SID. An access list belongs to the file, so every hard
// link to it is protected alike, and deleting a link needs no change to it
// (a read-only attribute would have to be cleared, on the shared file, before
// a link could be deleted). Null when they cannot be made.
SECURITY_ATTRIBUTES* read_only_file_attributes();

// Attributes for a folder whose contents are final (a published warm-start
// store's): the current user (or the elevated owner and the local system,
// and the AppContainer) may list it, pass through it, read its attributes
// and delete it with what it holds, but neither add a file or folder to it
// nor change its list (an entry for the owner-rights SID takes the owner's
// implicit right away). Passed on to nothing. Null when they cannot be made.
SECURITY_ATTRIBUTES* sealed_folder_attributes();

// Gives the folder open through `folder` (with WRITE_DAC access) the sealed
// list above in place of its own. False when the list cannot be made or
// set.
bool seal_folder(HANDLE folder);

// Where the AppContainer SID comes from: the process token (when null, as
// the loader leaves it), or null when there is none. Tests replace it to
// stand in for an AppContainer token.
using AppContainerSidQuery = PSID (*)();
extern AppContainerSidQuery g_app_container_sid_query;

// Whether the object at `directory` is a folder of the current user's (see
// owner_is_current_user) and no link (junction, symbolic link or other
// reparse point): Owned; Missing when nothing stands there; Refused
// otherwise.
enum class DirectoryOwnership { Owned, Missing, Refused };
DirectoryOwnership check_directory_ownership(const wchar_t* directory);

// Opens the object at `directory` as it is (a link is not followed) and
// judges it through that handle: Owned when it is a folder, no link
// (junction, symbolic link or other reparse point), and its owner is the
// current user as owner_is_current_user decides. Returns the handle when
// Owned, null otherwise. The handle lists the folder and shares reading and
// writing but not deletion: while it is open the folder can be neither
// renamed away nor deleted, so what goes into it goes into the folder that
// was checked.
HANDLE hold_owned_directory(const wchar_t* directory, DirectoryOwnership& outcome);

// The decision itself: may a folder owned by `owner` be used by a process
// whose token names `user` and `default_owner`? Null SIDs never match.
bool owner_is_current_user(PSID owner, PSID user, PSID default_owner);

// Elevation: a token that is elevated, or whose integrity level is above
// medium. Its folders and files are made for its default owner and the
// local system (not the plain user), with a mandatory label at its level
// that refuses writing from below, and only what its default owner owns is
// accepted: an unelevated process of the same user can neither plant nor
// change what an elevated run loads.
struct ElevationFacts {
    bool elevated;
    PSID integrity_label;   // the token's label SID (S-1-16-<level>), or null
    DWORD integrity_level;  // its level (e.g. 0x3000 high), 0 when unknown
};

// Where the elevation comes from: the process token (when null), read once. Tests
// replace it (before the first use) to stand in for an elevated token,
// which the compatibility layer the tests run on cannot give.
using TokenElevationQuery = ElevationFacts (*)();
extern TokenElevationQuery g_token_elevation_query;
bool running_elevated();

// What the elevated decision looks at: the object's owner and label level,
// and the token's.
struct OwnerFacts {
    PSID owner;
    PSID user;
    PSID default_owner;
    bool elevated;
    DWORD token_level;
    DWORD object_level;  // 0 without a label
};

// Unelevated: owner_is_current_user. Elevated: the owner must be the
// token's default owner; where that is the plain user as well, the object's
// label must also be at the token's level or above.
bool owner_is_trusted(const OwnerFacts& facts);

// True when the file or folder open at `object` (with READ_CONTROL) is owned
// by the current user, as the unpack directory's owner is judged. False when
// the owner cannot be read.
bool handle_owned_by_current_user(HANDLE object);

// The same for the file, folder or link at `path`, read from the entry
// itself: a link's own owner, not its target's. False when it cannot be
// opened.
bool entry_owned_by_current_user(const wchar_t* path);
