/*
 * Works out file and folder access in memory, with SIDs held as text. A Security value comes from
 * security_from_descriptor, profile_folder_security or new_object_security, which combines a
 * parent's inheritable entries with the creator's token and any explicit settings. access_granted
 * then weighs it against a Token, label first and entries after. Masks and flags keep their
 * Windows bit values throughout, and generic rights stay unmapped in stored entries until a check
 * maps them. No state is shared between calls; the running process is consulted just for the SIDs
 * that process_token needs.
 */
#include "tests/support/access_model.h"

#include <sddl.h>

namespace access_model {

namespace {

constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
// What a label's policies refuse a token below the object's level: the
// generic mapping of writing (with the standard rights that change an
// object: deleting it, its list, its owner), of reading, of running. Reading
// the list and waiting on the object stay, as they do for every token.
constexpr ACCESS_MASK kKeptBelowLabel = READ_CONTROL | SYNCHRONIZE;
// FILE_GENERIC_WRITE itself contains READ_CONTROL and SYNCHRONIZE. Left in, they would make
// refused_by_label turn down a lower token that only wants to read the list or wait.
constexpr ACCESS_MASK kWriteUp =
    (FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER) & ~kKeptBelowLabel;
constexpr ACCESS_MASK kReadUp = FILE_GENERIC_READ & ~kKeptBelowLabel;
// FILE_READ_ATTRIBUTES is part of the execute mapping too, so it is taken out here and refused
// only by the no-read-up policy. What remains is FILE_EXECUTE alone.
constexpr ACCESS_MASK kExecuteUp = FILE_GENERIC_EXECUTE & ~(kKeptBelowLabel | FILE_READ_ATTRIBUTES);
// What an owner has without an entry saying so, unless an entry for OWNER
// RIGHTS replaces it.
constexpr ACCESS_MASK kOwnerImplicit = READ_CONTROL | WRITE_DAC;

bool has_enabled(const Token& token, const SidText& sid) {
    if (sid == token.user) return true;
    for (const Group& group : token.groups) {
        if (group.enabled && group.sid == sid) return true;
    }
    return false;
}

// A disabled group stands for a deny-only one: matches lets it trigger deny entries but never
// allow entries. The user's own SID is not looked at here because has_enabled already accepts it.
bool has_deny_only(const Token& token, const SidText& sid) {
    for (const Group& group : token.groups) {
        if (!group.enabled && group.sid == sid) return true;
    }
    return false;
}

bool applies_to_object(const Ace& ace) { return (ace.flags & INHERIT_ONLY_ACE) == 0; }

// The OWNER RIGHTS SID is in no token's groups, so it is settled by ownership before the ordinary
// lookup.
bool matches(const Token& token, const Ace& ace, bool is_owner) {
    if (ace.sid == kOwnerRights) return is_owner;
    return has_enabled(token, ace.sid) || (ace.deny && has_deny_only(token, ace.sid));
}

// Returns the rights to refuse, already in mapped form, so the caller must map its request first.
// A token at exactly the object's level is refused nothing.
ACCESS_MASK refused_by_label(const Token& token, const Label& label) {
    const DWORD object_level = label.present ? label.level : kMediumLevel;
    // A medium token meets an unlabelled object as an equal and passes; a low token falls through
    // and loses kWriteUp.
    if (token.integrity_level >= object_level) return 0;
    // An object without a label has the default policy.
    const DWORD policy = label.present ? label.policy : SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    ACCESS_MASK refused = 0;
    if (policy & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) refused |= kWriteUp;
    if (policy & SYSTEM_MANDATORY_LABEL_NO_READ_UP) refused |= kReadUp;
    if (policy & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) refused |= kExecuteUp;
    return refused;
}

// The flags an inheritable entry (or label) `flags` passes to a new object,
// or false when it passes nothing there.
bool inherited_flags(BYTE flags, bool is_folder, BYTE& result) {
    const bool object_inherit = (flags & OBJECT_INHERIT_ACE) != 0;
    const bool container_inherit = (flags & CONTAINER_INHERIT_ACE) != 0;
    const bool no_propagate = (flags & NO_PROPAGATE_INHERIT_ACE) != 0;
    if (!is_folder) {
        result = INHERITED_ACE;
        return object_inherit;
    }
    // With both inherit flags (0x3) a subfolder gets 0x13, or just 0x10 under no-propagate. An
    // inherit-only bit on the parent's entry is dropped, so the entry takes effect on the
    // subfolder.
    if (container_inherit) {
        // Effective on the folder, and passed further unless told not to.
        result = INHERITED_ACE | (no_propagate ? 0 : (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)));
        return true;
    }
    // An object-inherit entry (0x1) gives a subfolder 0x19, while a file directly inside gets
    // 0x10. No-propagate stops it at the subfolder, which then receives nothing.
    if (object_inherit && !no_propagate) {
        // Not for the folder itself: only carried to the files in it.
        result = INHERITED_ACE | OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
        return true;
    }
    return false;
}

// Keeps the parent's order, which matters because access_granted decides by the first matching
// entry. One CREATOR OWNER entry can yield two: with flags 0x3 a subfolder gets the real owner at
// 0x10 and the placeholder at 0x1B, while a file gets only the owner's.
std::vector<Ace> inherited_entries(const std::vector<Ace>& parent, bool is_folder, const SidText& owner) {
    std::vector<Ace> result;
    for (const Ace& ace : parent) {
        BYTE flags = 0;
        if (!inherited_flags(ace.flags, is_folder, flags)) continue;
        if (ace.sid == kCreatorOwner) {
            // Becomes the new object's owner where it applies; the
            // placeholder itself travels on, inherit-only.
            if ((flags & INHERIT_ONLY_ACE) == 0) result.push_back({ace.deny, owner, ace.mask, INHERITED_ACE});
            if (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
                result.push_back({ace.deny, ace.sid, ace.mask, static_cast<BYTE>(flags | INHERIT_ONLY_ACE)});
            }
            continue;
        }
        result.push_back({ace.deny, ace.sid, ace.mask, flags});
    }
    return result;
}

// Gives an empty text for a null or unconvertible SID. The converted string is allocated by the
// system and must be released with LocalFree, so it is copied first.
SidText sid_text(PSID sid) {
    if (sid == nullptr) return {};
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return {};
    SidText result = text;
    LocalFree(text);
    return result;
}

// Only for TokenUser and TokenOwner, since any other kind would be read as a TOKEN_OWNER. The SID
// pointer leads into the local buffer, so it is turned into text before returning. Any failure
// gives an empty text.
SidText token_sid_text(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    BYTE buffer[512];
    DWORD size = 0;
    const bool read = GetTokenInformation(token, kind, buffer, sizeof buffer, &size) != FALSE;
    CloseHandle(token);
    if (!read) return {};
    return sid_text(kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                      : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
}

}  // namespace

// Specific and standard bits pass through unchanged: GENERIC_READ | DELETE becomes
// FILE_GENERIC_READ | DELETE.
ACCESS_MASK map_generic(ACCESS_MASK mask) {
    ACCESS_MASK mapped = mask & ~kGenericBits;
    if (mask & GENERIC_READ) mapped |= FILE_GENERIC_READ;
    if (mask & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
    if (mask & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
    if (mask & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
    return mapped;
}

bool access_granted(const Token& token, const Security& object, ACCESS_MASK desired, const Security* parent) {
    desired = map_generic(desired);
    // The label is checked first and cannot be overruled by any entry.
    if (desired & refused_by_label(token, object.label)) return false;
    // No list at all grants everything the label let through. An empty list is different: it
    // leaves only the owner's implicit rights and what the parent gives.
    if (!object.has_dacl) return true;
    ACCESS_MASK remaining = desired;
    // What the folder above gives: deleting what it holds, and reading the
    // attributes of what it lists, whatever the object's own list says.
    if (parent != nullptr && (remaining & DELETE) && access_granted(token, *parent, FILE_DELETE_CHILD, nullptr)) {
        // Clearing the bit here means a later deny entry for DELETE on the object no longer
        // counts. The inner call passes no parent, so the recursion ends after one level, but the
        // folder's own label is still applied.
        remaining &= ~DELETE;
    }
    if (parent != nullptr && (remaining & FILE_READ_ATTRIBUTES) &&
        access_granted(token, *parent, FILE_LIST_DIRECTORY, nullptr)) {
        remaining &= ~FILE_READ_ATTRIBUTES;
    }
    const bool is_owner = has_enabled(token, object.owner);
    bool owner_rights_listed = false;
    // Needs its own pass before the main loop, because an OWNER RIGHTS entry anywhere in the list,
    // allow or deny, cancels the implicit rights. Inherit-only ones do not count.
    for (const Ace& ace : object.dacl) {
        if (applies_to_object(ace) && ace.sid == kOwnerRights) owner_rights_listed = true;
    }
    if (is_owner && !owner_rights_listed) remaining &= ~kOwnerImplicit;
    // In order: a right is decided by the first entry that names it.
    for (const Ace& ace : object.dacl) {
        if (remaining == 0) break;
        if (!applies_to_object(ace) || !matches(token, ace, is_owner)) continue;
        const ACCESS_MASK mask = map_generic(ace.mask);
        if (ace.deny) {
            // Only rights still undecided can be denied. If an allow entry for reading comes
            // first, a later deny of reading changes nothing, but a deny of writing still fails a
            // request for both.
            if (mask & remaining) return false;
        } else {
            remaining &= ~mask;
        }
    }
    // Rights that no entry mentioned are refused. A request for no rights succeeds.
    return remaining == 0;
}

// The owner is settled first because inherited CREATOR OWNER entries are rewritten to it.
Security new_object_security(const Token& token, const Security& parent, bool is_folder,
                             const Security* explicit_security) {
    Security result;
    result.owner = explicit_security != nullptr && !explicit_security->owner.empty() ? explicit_security->owner
                                                                                     : token.default_owner;
    result.dacl_protected = false;
    result.has_dacl = true;
    const std::vector<Ace> inherited =
        parent.has_dacl ? inherited_entries(parent.dacl, is_folder, result.owner) : std::vector<Ace>{};
    if (explicit_security != nullptr && explicit_security->has_dacl) {
        result.dacl_protected = explicit_security->dacl_protected;
        for (Ace ace : explicit_security->dacl) {
            // Entries given explicitly must not look inherited, whatever flags they arrived with.
            ace.flags &= ~INHERITED_ACE;
            result.dacl.push_back(ace);
        }
        // Explicit entries go in front, so an explicit allow wins over an inherited deny.
        if (!result.dacl_protected) result.dacl.insert(result.dacl.end(), inherited.begin(), inherited.end());
    } else {
        // The token's default list is used only when the parent passes nothing on; the two are
        // never mixed.
        result.dacl = inherited.empty() ? token.default_dacl : inherited;
    }
    result.label = {false, 0, 0, 0};
    BYTE label_flags = 0;
    if (explicit_security != nullptr && explicit_security->label.present) {
        result.label = explicit_security->label;
    } else if (parent.label.present && inherited_flags(parent.label.flags, is_folder, label_flags)) {
        result.label = {true, parent.label.level, parent.label.policy, label_flags};
        // A label carried only for the files below does not label the folder.
        if (label_flags & INHERIT_ONLY_ACE) result.label.present = false;
    }
    return result;
}

// A token may set a label up to and including its own level, but not above it.
bool label_allowed(const Token& token, const Security& explicit_security) {
    return !explicit_security.label.present || explicit_security.label.level <= token.integrity_level;
}

// The SIDs come from the running process, but elevation is the caller's choice: it sets the
// integrity level and whether Administrators is enabled or deny-only.
Token process_token(bool elevated) {
    Token token;
    token.user = token_sid_text(TokenUser);
    token.default_owner = token_sid_text(TokenOwner);
    if (token.default_owner.empty()) token.default_owner = token.user;
    // Listed as an enabled group so that has_enabled recognises the token as owner of what it
    // creates.
    if (token.default_owner != token.user) token.groups.push_back({token.default_owner, true});
    token.groups.push_back({kEveryone, true});
    token.groups.push_back({"S-1-5-11", true});  // Authenticated Users
    token.groups.push_back({kAdministrators, elevated});
    token.integrity_level = elevated ? kHighLevel : kMediumLevel;
    token.default_dacl = {{false, token.user, GENERIC_ALL, 0}, {false, kLocalSystem, GENERIC_ALL, 0}};
    return token;
}

// Without an inherit-only flag the entries apply to the folder itself as well as to what is made
// in it. An unelevated token gets in through the user entry, as its Administrators group cannot
// match an allow.
Security profile_folder_security(const Token& token) {
    constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    Security security;
    security.owner = token.user;
    security.has_dacl = true;
    security.dacl_protected = false;
    security.dacl = {{false, kLocalSystem, FILE_ALL_ACCESS, kPassedOn},
                     {false, kAdministrators, FILE_ALL_ACCESS, kPassedOn},
                     {false, token.user, FILE_ALL_ACCESS, kPassedOn}};
    security.label = {false, 0, 0, 0};
    return security;
}

// Copies everything out as text and numbers, so the result does not depend on the descriptor's
// memory afterwards.
Security security_from_descriptor(PSECURITY_DESCRIPTOR descriptor) {
    Security security;
    security.has_dacl = false;
    security.dacl_protected = false;
    security.label = {false, 0, 0, 0};
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) security.owner = sid_text(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        security.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // A null list counts as having none, which access_granted treats as open to everyone; a
    // present list with no entries still sets has_dacl.
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl != nullptr) {
        security.has_dacl = true;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) break;
            // Other entry types, such as object or callback ones, are laid out differently and are
            // left out.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
            // Allowed and denied entries have the same layout.
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            security.dacl.push_back(
                {header->AceType == ACCESS_DENIED_ACE_TYPE, sid_text(&ace->SidStart), ace->Mask, header->AceFlags});
        }
    }
    PACL sacl = nullptr;
    if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) && present && sacl != nullptr) {
        for (DWORD i = 0; i < sacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(sacl, i, reinterpret_cast<void**>(&header))) break;
            if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
            auto* ace = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
            const UCHAR count = *GetSidSubAuthorityCount(&ace->SidStart);
            // The level is the last sub-authority of the label's SID: S-1-16-8192 gives 8192,
            // medium. A SID without any gives 0, since count - 1 would index out of range.
            security.label = {true, count ? *GetSidSubAuthority(&ace->SidStart, count - 1u) : 0, ace->Mask,
                              header->AceFlags};
            break;
        }
    }
    return security;
}

}  // namespace access_model
