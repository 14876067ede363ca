// A small model of Windows' access check for files and folders, for the lists
// this product builds: allow and deny entries in order, the owner's implicit
// rights and the owner-rights SID that replaces them, deny-only groups, the
// mandatory label, the generic mappings, inheritance into new files and
// folders, and the two rights a folder gives over what it holds (deleting
// with FILE_DELETE_CHILD, reading attributes with FILE_LIST_DIRECTORY).
// Wine keeps no access lists and its own check knows no owner rights, so the
// tests ask this model instead (tests/support/access_seams.h applies it).
// SIDs are their text form ("S-1-5-18"). Nothing here touches a file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace access_model {

using SidText = std::string;

constexpr char kOwnerRights[] = "S-1-3-4";
constexpr char kCreatorOwner[] = "S-1-3-0";
constexpr char kLocalSystem[] = "S-1-5-18";
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kEveryone[] = "S-1-1-0";
constexpr DWORD kMediumLevel = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD kHighLevel = SECURITY_MANDATORY_HIGH_RID;

struct Ace {
    bool deny;
    SidText sid;
    ACCESS_MASK mask;
    BYTE flags;  // OBJECT_INHERIT_ACE, CONTAINER_INHERIT_ACE, NO_PROPAGATE_INHERIT_ACE, INHERIT_ONLY_ACE, INHERITED_ACE
};

struct Label {
    bool present;
    DWORD level;   // SECURITY_MANDATORY_*_RID
    DWORD policy;  // SYSTEM_MANDATORY_LABEL_NO_WRITE_UP and the others
    BYTE flags;    // inheritance, as an entry's
};

struct Security {
    SidText owner;
    bool has_dacl;  // false: a null list, which grants everything
    bool dacl_protected;
    std::vector<Ace> dacl;
    Label label;
};

struct Group {
    SidText sid;
    bool enabled;  // false: deny-only (matched by deny entries alone)
};

struct Token {
    SidText user;
    std::vector<Group> groups;
    SidText default_owner;
    DWORD integrity_level;
    std::vector<Ace> default_dacl;  // for objects that inherit nothing
};

// GENERIC_* bits in `mask` replaced by the file rights they stand for
// (FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS).
ACCESS_MASK map_generic(ACCESS_MASK mask);

// What the token is granted of `desired` on `object`: all of it or not,
// never a part. `parent` is the folder that holds the object (null for a
// volume's root or where unknown).
bool access_granted(const Token& token, const Security& object, ACCESS_MASK desired, const Security* parent);

// The security a new object gets when the token makes it in `parent`: the
// explicit list when one is given (and, unless it is protected, the parent's
// inheritable entries after it), else the inheritable entries of the parent
// (or the token's default list when there are none); the label likewise.
// The owner is the explicit one, else the token's default owner.
// `explicit_security` may be null.
Security new_object_security(const Token& token, const Security& parent, bool is_folder,
                             const Security* explicit_security);

// A label above the token's own level cannot be given (that takes a
// privilege no ordinary token holds).
bool label_allowed(const Token& token, const Security& explicit_security);

// The token of this test process as the model sees it: its user and
// default owner read from the real token, Everyone and the default owner as
// enabled groups, Administrators deny-only (a filtered administrator), at
// medium level; or elevated: Administrators enabled, at high level.
Token process_token(bool elevated);

// What a folder of the user's profile (%TEMP%, %LOCALAPPDATA%) grants: the
// user, SYSTEM and Administrators full control, passed on to everything
// inside; owned by the user, no label.
Security profile_folder_security(const Token& token);

// The model of a real descriptor (as passed in SECURITY_ATTRIBUTES).
Security security_from_descriptor(PSECURITY_DESCRIPTOR descriptor);

}  // namespace access_model
