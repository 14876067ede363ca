// Who may use the unpack directory. Its name can be predicted and the
// template may point into a folder other accounts can write, so the parent
// creates it readable and writable by the current user alone, and refuses to
// unpack into one that another account made first (it could hold a planted
// library that the child would load).
#pragma once

#include <windows.h>

// Attributes whose access list grants only the current user (by the user's
// own SID from the process token), inherited by everything created inside and
// shielded from the containing folder's entries. Null when they cannot be
// made, which leaves the system's default security.
SECURITY_ATTRIBUTES* private_directory_attributes();

// Ends the run with a message on standard error and exit code 2 when
// `directory` already exists and its owner is not the current user (neither
// the token's user nor its default owner, which is what an elevated token
// gives new objects). A path that does not exist passes.
void refuse_foreign_directory(const wchar_t* directory);

// The decision itself: may a folder owned by `owner` be used by a process
// whose token names `user` and `default_owner`? Null SIDs never match.
bool owner_is_current_user(PSID owner, PSID user, PSID default_owner);
