/*
 * Decides from an object's owner and access list whether an account other than a few fixed system
 * ones could change it. A query goes through g_admin_access_query when that is set; otherwise
 * read_admin_access fetches the security descriptor and hands the owner and list found in it to
 * judge_admin_access. The judgement walks the raw entries and compares their SIDs byte by byte
 * with the constants here. Doubt counts against the object: a failed read, or an entry reaching
 * past the list's end, leaves others_may_write true.
 */
#include "base/admin_access.h"

#include <stdint.h>

#include "base/late_bound.h"

namespace {

// SIDs as their bytes: revision, sub-authority count, the 6-byte authority,
// then the sub-authorities, little-endian.
struct KnownSid {
    uint8_t count;
    // Only the last of the six authority bytes is kept; is_sid requires the five before it to be
    // zero.
    uint8_t authority;
    uint32_t sub[6];
};
constexpr KnownSid kAdministrators = {2, 5, {32, 544}};   // S-1-5-32-544
constexpr KnownSid kLocalSystem = {1, 5, {18}};           // S-1-5-18
constexpr KnownSid kTrustedInstaller = {6, 5, {80, 956008885, 3418522649u, 1831038044, 1856505238, 2271478464u}};
constexpr KnownSid kCreatorOwner = {1, 3, {0}};           // S-1-3-0
constexpr KnownSid kOwnerRights = {1, 3, {4}};            // S-1-3-4

// Every right that changes the object or who may: its data, its
// attributes, deleting it or what it holds, its list, its owner.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// The count is matched before a sub-authority is read, so the loop stays within the 8 + 4 * count
// bytes the SID declares: 16 for the Administrators group.
bool is_sid(const uint8_t* sid, const KnownSid& known) {
    if (sid[0] != SID_REVISION || sid[1] != known.count) return false;
    for (int i = 0; i < 5; ++i) {
        if (sid[2 + i] != 0) return false;
    }
    if (sid[7] != known.authority) return false;
    for (uint8_t i = 0; i < known.count; ++i) {
        const uint8_t* at = sid + 8 + 4 * i;
        // Put together byte by byte, so the SID needs no alignment: the bytes 20 02 00 00 (hex)
        // give 0x20 + 0x200 = 544.
        const uint32_t value = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                               static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
        if (value != known.sub[i]) return false;
    }
    return true;
}

bool is_admin_sid(const uint8_t* sid) {
    return is_sid(sid, kAdministrators) || is_sid(sid, kLocalSystem) || is_sid(sid, kTrustedInstaller);
}

AdminAccess read_admin_access(HANDLE object, const wchar_t*) {
    // The answer for each early return below: with read false, only_admins_may_change refuses the
    // object.
    AdminAccess access = {false, false, true};
    using GetKernelObjectSecurityFunction = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD,
                                                          LPDWORD);
    using GetOwnerFunction = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, PSID*, LPBOOL);
    using GetDaclFunction = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, LPBOOL, PACL*, LPBOOL);
    GetKernelObjectSecurityFunction get_security = nullptr;
    GetOwnerFunction get_owner = nullptr;
    GetDaclFunction get_dacl = nullptr;
    if (!look_up_system_function(L"advapi32.dll", "GetKernelObjectSecurity", &get_security) ||
        !look_up_system_function(L"advapi32.dll", "GetSecurityDescriptorOwner", &get_owner) ||
        !look_up_system_function(L"advapi32.dll", "GetSecurityDescriptorDacl", &get_dacl)) {
        return access;
    }
    // A list of a few dozen entries; one that does not fit is not ours.
    alignas(8) static uint8_t descriptor[16384];
    DWORD needed = 0;
    if (!get_security(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                      &needed)) {
        return access;
    }
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE, present = FALSE, list_defaulted = FALSE;
    PACL list = nullptr;
    // The owner and list come back as pointers into descriptor, so they hold only as long as its
    // contents do.
    if (!get_owner(descriptor, &owner, &owner_defaulted) || !get_dacl(descriptor, &present, &list, &list_defaulted)) {
        return access;
    }
    return judge_admin_access(owner, present != FALSE, list);
}

}  // namespace

AdminAccessQuery g_admin_access_query;

AdminAccess admin_access_of(HANDLE object, const wchar_t* path) {
    return (g_admin_access_query != nullptr ? g_admin_access_query : read_admin_access)(object, path);
}

AdminAccess judge_admin_access(PSID owner, bool list_present, const ACL* list) {
    AdminAccess access = {true, owner != nullptr && is_admin_sid(static_cast<const uint8_t*>(owner)), false};
    // No list means full access for everyone, unlike a list with zero entries, which skips the
    // loop below and leaves others_may_write false.
    if (!list_present || list == nullptr) {
        access.others_may_write = true;
        return access;
    }
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(list) + sizeof(ACL);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(list) + list->AclSize;
    for (WORD i = 0; i < list->AceCount; ++i) {
        if (entry + sizeof(ACE_HEADER) > end) {
            access.others_may_write = true;  // a damaged list proves nothing
            break;
        }
        const auto* header = reinterpret_cast<const ACE_HEADER*>(entry);
        // The size must cover the header and end within the list, since the reads below and the
        // step to the next entry rely on it.
        if (header->AceSize < sizeof(ACE_HEADER) || entry + header->AceSize > end) {
            access.others_may_write = true;
            break;
        }
        const bool applies = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
        // Only allowing entries are weighed. A deny entry is passed over and does not offset a
        // grant, so the result can be stricter than the system's own access check.
        const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                            header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const bool allows_by_object = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                                      header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
        if (applies && (allows || allows_by_object) && header->AceSize >= sizeof(ACE_HEADER) + 4) {
            const ACCESS_MASK mask = *reinterpret_cast<const ACCESS_MASK*>(entry + sizeof(ACE_HEADER));
            // One changing right is enough; an entry that only lets others read is ignored.
            if ((mask & kChangingRights) != 0) {
                // An object entry's SID lies behind its GUIDs; such an entry
                // never belongs on a file, so it counts as anyone's.
                const uint8_t* sid = entry + sizeof(ACE_HEADER) + 4;
                // The fixed 8 bytes must fit first, because sid[1] lies in them, then the
                // sub-authorities it counts. For Administrators the entry needs 4 + 4 + 8 + 4 * 2
                // = 24 bytes.
                const bool sid_fits = allows && sid + 8 <= entry + header->AceSize &&
                                      sid + 8 + 4 * sid[1] <= entry + header->AceSize;
                // CREATOR OWNER passes whoever owns the object, while OWNER RIGHTS passes only
                // when the owner itself did, since its grant goes to that owner.
                const bool trusted =
                    sid_fits && (is_admin_sid(sid) || is_sid(sid, kCreatorOwner) ||
                                 (is_sid(sid, kOwnerRights) && access.owner_trusted));
                if (!trusted) access.others_may_write = true;
            }
        }
        entry += header->AceSize;
    }
    return access;
}
