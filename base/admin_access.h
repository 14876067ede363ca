// Whether only administrators can change a file or folder: its owner is the
// Administrators group, the local system or TrustedInstaller, and its access
// list allows no other account to write, delete, change the list or take
// ownership. What an administrator provisions for every user of a machine is
// used only when that holds for it and every folder above it up to the
// launcher's own; anything else could have been replaced by a user.
#pragma once

#include <windows.h>

struct AdminAccess {
    bool read;                // the owner and list could be read
    bool owner_trusted;       // Administrators, SYSTEM or TrustedInstaller
    bool others_may_write;    // an allowing entry grants a change to anyone else
};

inline bool only_admins_may_change(const AdminAccess& access) {
    return access.read && access.owner_trusted && !access.others_may_write;
}

// The decision itself, from an owner and an access list (`list_present`
// false, or a null list, allow everyone everything). Entries that only pass
// on to children (inherit-only) judge nothing here; CREATOR OWNER stands
// for whoever creates a child, and OWNER RIGHTS for the owner.
AdminAccess judge_admin_access(PSID owner, bool list_present, const ACL* list);

// The owner and list of the object open at `object` (with READ_CONTROL),
// judged. `path` is the object's path for a replacement to go by. Read
// from the object when the seam is null; tests replace it: the
// compatibility layer the tests run on keeps no owners or lists of its own
// and reports a default for every file.
using AdminAccessQuery = AdminAccess (*)(HANDLE object, const wchar_t* path);
extern AdminAccessQuery g_admin_access_query;
AdminAccess admin_access_of(HANDLE object, const wchar_t* path);
