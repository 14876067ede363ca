#include "base/private_dir.h"

#include <stdlib.h>

#include "base/late_bound.h"
#include "base/owned_handle.h"
#include "diag/diag.h"

namespace {

// The security functions live in ADVAPI32. They are looked up at run time so
// that the image keeps importing nothing but the system's kernel (and, in
// the windowed image, shell) libraries.
struct SecurityApi {
    decltype(&OpenProcessToken) open_process_token;
    decltype(&GetTokenInformation) get_token_information;
    decltype(&GetLengthSid) get_length_sid;
    decltype(&EqualSid) equal_sid;
    decltype(&InitializeAcl) initialize_acl;
    decltype(&AddAccessAllowedAceEx) add_access_allowed_ace_ex;
    decltype(&InitializeSecurityDescriptor) initialize_security_descriptor;
    decltype(&SetSecurityDescriptorDacl) set_security_descriptor_dacl;
    decltype(&SetSecurityDescriptorControl) set_security_descriptor_control;
    decltype(&GetKernelObjectSecurity) get_kernel_object_security;
    decltype(&GetSecurityDescriptorOwner) get_security_descriptor_owner;
    decltype(&GetSecurityDescriptorSacl) get_security_descriptor_sacl;
    decltype(&SetSecurityDescriptorSacl) set_security_descriptor_sacl;
    decltype(&AddMandatoryAce) add_mandatory_ace;
    decltype(&GetAce) get_ace;
    decltype(&GetSidSubAuthority) get_sid_sub_authority;
    decltype(&GetSidSubAuthorityCount) get_sid_sub_authority_count;
};

// Filled once, on the main thread, by the first use. Plain file-scope
// records rather than function-local statics: those would pull the C++
// runtime's thread-safe initialisation (and with it much of the runtime)
// into the image.
SecurityApi g_api;
bool g_api_tried = false, g_api_loaded = false;
TOKEN_USER* g_token_user = nullptr;
TOKEN_OWNER* g_token_owner = nullptr;
bool g_token_read = false;
// A protected access list, built once on first use and kept for the run.
struct PrivateAttributes {
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    bool made;
};
PrivateAttributes g_private_directory;
PrivateAttributes g_read_only_file;
PrivateAttributes g_sealed_folder;

// S-1-3-4, OWNER RIGHTS: an entry for it replaces the rights an owner has
// without asking (reading and changing the access list).
struct OwnerRightsSid {
    BYTE revision;
    BYTE sub_authority_count;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD sub_authority[1];
};
const OwnerRightsSid kOwnerRightsSid = {SID_REVISION, 1, {{0, 0, 0, 0, 0, 3}}, {4}};
// S-1-5-18, the local system account: an elevated run's folders grant it
// what the system's own services need, as the system's folders do.
const OwnerRightsSid kLocalSystemSid = {SID_REVISION, 1, {{0, 0, 0, 0, 0, 5}}, {18}};

// The token's elevation, read once.
ElevationFacts g_elevation;
bool g_elevation_read = false;

const SecurityApi* security_api() {
    SecurityApi& api = g_api;
    bool& loaded = g_api_loaded;
    if (g_api_tried) return loaded ? &api : nullptr;
    g_api_tried = true;
    const HMODULE module = load_system_library(L"advapi32.dll");
    if (module == nullptr) return nullptr;
    loaded = look_up(module, "OpenProcessToken", &api.open_process_token) &&
             look_up(module, "GetTokenInformation", &api.get_token_information) &&
             look_up(module, "GetLengthSid", &api.get_length_sid) &&
             look_up(module, "EqualSid", &api.equal_sid) &&
             look_up(module, "InitializeAcl", &api.initialize_acl) &&
             look_up(module, "AddAccessAllowedAceEx", &api.add_access_allowed_ace_ex) &&
             look_up(module, "InitializeSecurityDescriptor", &api.initialize_security_descriptor) &&
             look_up(module, "SetSecurityDescriptorDacl", &api.set_security_descriptor_dacl) &&
             look_up(module, "SetSecurityDescriptorControl", &api.set_security_descriptor_control) &&
             look_up(module, "GetKernelObjectSecurity", &api.get_kernel_object_security) &&
             look_up(module, "GetSecurityDescriptorOwner", &api.get_security_descriptor_owner) &&
             look_up(module, "GetSecurityDescriptorSacl", &api.get_security_descriptor_sacl) &&
             look_up(module, "SetSecurityDescriptorSacl", &api.set_security_descriptor_sacl) &&
             look_up(module, "AddMandatoryAce", &api.add_mandatory_ace) &&
             look_up(module, "GetAce", &api.get_ace) &&
             look_up(module, "GetSidSubAuthority", &api.get_sid_sub_authority) &&
             look_up(module, "GetSidSubAuthorityCount", &api.get_sid_sub_authority_count);
    return loaded ? &api : nullptr;
}

// A token information block (TOKEN_USER or TOKEN_OWNER), heap-allocated and
// kept for the rest of the process like the launcher's other small copies.
void* token_information(const SecurityApi& api, TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!api.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    api.get_token_information(token, kind, nullptr, 0, &size);
    void* block = size ? malloc(size) : nullptr;
    if (block && !api.get_token_information(token, kind, block, size, &size)) {
        free(block);
        block = nullptr;
    }
    CloseHandle(token);
    return block;
}

void read_token(const SecurityApi& api) {
    if (g_token_read) return;
    g_token_read = true;
    g_token_user = static_cast<TOKEN_USER*>(token_information(api, TokenUser));
    g_token_owner = static_cast<TOKEN_OWNER*>(token_information(api, TokenOwner));
}

PSID current_user_sid(const SecurityApi& api) {
    read_token(api);
    return g_token_user ? g_token_user->User.Sid : nullptr;
}

PSID default_owner_sid(const SecurityApi& api) {
    read_token(api);
    return g_token_owner ? g_token_owner->Owner : nullptr;
}

// Null outside an AppContainer, where the token carries no such SID.
PSID token_app_container_sid() {
    const SecurityApi* api = security_api();
    if (api == nullptr) return nullptr;
    auto* information =
        static_cast<TOKEN_APPCONTAINER_INFORMATION*>(token_information(*api, TokenAppContainerSid));
    return information ? information->TokenAppContainer : nullptr;
}

DWORD label_level(const SecurityApi& api, PSID label) {
    const UCHAR count = *api.get_sid_sub_authority_count(label);
    return count == 0 ? 0 : *api.get_sid_sub_authority(label, count - 1u);
}

// Elevated: the token says so, or its integrity level is above medium. A
// compatibility layer that runs Windows programs as one Unix account (it
// names itself through ntdll's "wine_get_version") reports every process as
// elevated, yet keeps neither owners nor labels on files and has no lesser
// process of the same user to guard against: it counts as not elevated.
ElevationFacts query_token_elevation() {
    ElevationFacts result = {false, nullptr, 0};
    const SecurityApi* api = security_api();
    if (api == nullptr || system_function(L"ntdll.dll", "wine_get_version") != nullptr) return result;
    auto* elevation = static_cast<TOKEN_ELEVATION*>(token_information(*api, TokenElevation));
    auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(token_information(*api, TokenIntegrityLevel));
    if (label != nullptr && label->Label.Sid != nullptr) {
        result.integrity_label = label->Label.Sid;
        result.integrity_level = label_level(*api, label->Label.Sid);
    }
    result.elevated = (elevation != nullptr && elevation->TokenIsElevated != 0) ||
                      result.integrity_level > SECURITY_MANDATORY_MEDIUM_RID;
    free(elevation);
    return result;
}

const ElevationFacts& token_elevation() {
    if (!g_elevation_read) {
        g_elevation_read = true;
        g_elevation = g_token_elevation_query != nullptr ? g_token_elevation_query() : query_token_elevation();
    }
    return g_elevation;
}

}  // namespace

AppContainerSidQuery g_app_container_sid_query;
TokenElevationQuery g_token_elevation_query;

bool running_elevated() { return token_elevation().elevated; }

bool owner_is_current_user(PSID owner, PSID user, PSID default_owner) {
    const SecurityApi* api = security_api();
    if (api == nullptr || owner == nullptr) return false;
    return (user != nullptr && api->equal_sid(owner, user)) ||
           (default_owner != nullptr && api->equal_sid(owner, default_owner));
}

bool owner_is_trusted(const OwnerFacts& facts) {
    if (!facts.elevated) return owner_is_current_user(facts.owner, facts.user, facts.default_owner);
    const SecurityApi* api = security_api();
    if (api == nullptr || facts.owner == nullptr || facts.default_owner == nullptr) return false;
    // Elevated: only what the elevated token makes is ours, owned by its
    // default owner (for an administrator the Administrators group, which a
    // lesser process of the same user cannot set). Where that owner is the
    // plain user too (a policy that gives new objects their creator), the
    // owner cannot tell the two apart, and the label must: a lesser process
    // cannot label anything above its own level.
    if (!api->equal_sid(facts.owner, facts.default_owner)) return false;
    if (facts.user != nullptr && api->equal_sid(facts.default_owner, facts.user)) {
        return facts.object_level >= facts.token_level;
    }
    return true;
}

namespace {

// The entries every protected list has: `rights` for the user and, in an
// AppContainer, for its SID (a process there is not granted access by its
// user's entry alone: without an entry of its own it could not read what it
// made), and when `owner_rights` is set the same for OWNER RIGHTS, so that
// the owner cannot grant itself more. `inherit` passes them on to what is
// made inside. Protected: nothing is inherited from the folder above.
SECURITY_ATTRIBUTES* protected_attributes(PrivateAttributes& slot, DWORD rights, DWORD inherit, bool owner_rights) {
    if (slot.made) return &slot.attributes;
    const SecurityApi* api = security_api();
    if (api == nullptr) return nullptr;
    const ElevationFacts& elevation = token_elevation();
    // Elevated: the token's default owner (what the elevated token makes is
    // owned by it) and the local system, never the plain user, whose
    // unelevated processes must not be able to change what an elevated run
    // loads.
    PSID first = elevation.elevated ? default_owner_sid(*api) : current_user_sid(*api);
    if (first == nullptr) return nullptr;
    PSID entries[4] = {first, nullptr, nullptr, nullptr};
    int count = 1;
    // The system only reads a SID it is given.
    if (elevation.elevated) entries[count++] = const_cast<OwnerRightsSid*>(&kLocalSystemSid);
    if (owner_rights) entries[count++] = const_cast<OwnerRightsSid*>(&kOwnerRightsSid);
    const AppContainerSidQuery app_container_query =
        g_app_container_sid_query != nullptr ? g_app_container_sid_query : token_app_container_sid;
    if (PSID app_container = app_container_query()) entries[count++] = app_container;
    DWORD acl_size = sizeof(ACL);
    for (int i = 0; i < count; ++i) acl_size += sizeof(ACCESS_ALLOWED_ACE) + api->get_length_sid(entries[i]);
    ACL* acl = static_cast<ACL*>(malloc(acl_size));
    bool built = acl != nullptr && api->initialize_acl(acl, acl_size, ACL_REVISION);
    for (int i = 0; built && i < count; ++i) {
        built = api->add_access_allowed_ace_ex(acl, ACL_REVISION, inherit, rights, entries[i]);
    }
    built = built && api->initialize_security_descriptor(&slot.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            api->set_security_descriptor_dacl(&slot.descriptor, TRUE, acl, FALSE) &&
            api->set_security_descriptor_control(&slot.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    // Elevated: a mandatory label at the token's own level, no writing up,
    // passed on like the entries, so that a process below that level cannot
    // write into the folder or its files whatever the entries say.
    ACL* label = nullptr;
    if (built && elevation.elevated && elevation.integrity_label != nullptr) {
        const DWORD label_size =
            sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + api->get_length_sid(elevation.integrity_label);
        label = static_cast<ACL*>(malloc(label_size));
        built = label != nullptr && api->initialize_acl(label, label_size, ACL_REVISION) &&
                api->add_mandatory_ace(label, ACL_REVISION, inherit, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                                       elevation.integrity_label) &&
                api->set_security_descriptor_sacl(&slot.descriptor, TRUE, label, FALSE);
    }
    if (!built) {
        free(acl);
        free(label);
        return nullptr;
    }
    slot.attributes = {sizeof slot.attributes, &slot.descriptor, FALSE};
    slot.made = true;
    return &slot.attributes;
}

}  // namespace

SECURITY_ATTRIBUTES* private_directory_attributes() {
    // Full control, passed on to files and folders inside.
    return protected_attributes(g_private_directory, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                false);
}

SECURITY_ATTRIBUTES* sealed_folder_attributes() {
    // Listing, passing through, reading what the folder says of itself,
    // and deleting it and what it holds; never adding a file or a folder,
    // nor changing the list (the owner rights take the owner's implicit
    // right to do so away).
    return protected_attributes(g_sealed_folder, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE | FILE_DELETE_CHILD,
                                0, true);
}

bool seal_folder(HANDLE folder) {
    SECURITY_ATTRIBUTES* sealed = sealed_folder_attributes();
    decltype(&SetKernelObjectSecurity) set_security = nullptr;
    if (sealed == nullptr || !look_up_system_function(L"advapi32.dll", "SetKernelObjectSecurity", &set_security)) {
        return false;
    }
    return set_security(folder, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        sealed->lpSecurityDescriptor) != FALSE;
}

SECURITY_ATTRIBUTES* read_only_file_attributes() {
    // Attribute writing is granted because the system's hard-link call opens
    // the existing file for it before it links: without it no run could link
    // to the store. It changes no byte of the file, nor its list or owner; a
    // time or attribute changed through it only makes the store's check take
    // the store for damaged and build it anew.
    return protected_attributes(g_read_only_file,
                                FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE | FILE_WRITE_ATTRIBUTES, 0, true);
}

namespace {

// The owner is read from the open handle, so it is the owner of the very
// object that was checked for links, not of whatever the name leads to by the
// time a second lookup happens.
// The mandatory label's level on the object's descriptor; 0 without one.
DWORD object_label_level(const SecurityApi& api, HANDLE object) {
    DWORD size = 0;
    api.get_kernel_object_security(object, LABEL_SECURITY_INFORMATION, nullptr, 0, &size);
    void* descriptor = size ? malloc(size) : nullptr;
    DWORD level = 0;
    BOOL present = FALSE, defaulted = FALSE;
    ACL* sacl = nullptr;
    if (descriptor && api.get_kernel_object_security(object, LABEL_SECURITY_INFORMATION, descriptor, size, &size) &&
        api.get_security_descriptor_sacl(descriptor, &present, &sacl, &defaulted) && present && sacl != nullptr) {
        for (DWORD i = 0; i < sacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!api.get_ace(sacl, i, reinterpret_cast<void**>(&header))) break;
            if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
            auto* ace = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
            level = label_level(api, &ace->SidStart);
            break;
        }
    }
    free(descriptor);
    return level;
}

bool held_object_owned_by_current_user(HANDLE object) {
    const SecurityApi* api = security_api();
    if (api == nullptr) return false;
    DWORD size = 0;
    api->get_kernel_object_security(object, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    void* descriptor = size ? malloc(size) : nullptr;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    bool owned = false;
    if (descriptor && api->get_kernel_object_security(object, OWNER_SECURITY_INFORMATION, descriptor, size, &size) &&
        api->get_security_descriptor_owner(descriptor, &owner, &defaulted)) {
        const ElevationFacts& elevation = token_elevation();
        OwnerFacts facts = {owner, current_user_sid(*api), default_owner_sid(*api), elevation.elevated,
                            elevation.integrity_level, 0};
        // The label is read only where it decides.
        if (facts.elevated && facts.user != nullptr && facts.default_owner != nullptr &&
            api->equal_sid(facts.user, facts.default_owner)) {
            facts.object_level = object_label_level(*api, object);
        }
        owned = owner_is_trusted(facts);
    }
    free(descriptor);
    return owned;
}

// `hold`: a handle that keeps the folder in place; else one that disturbs
// nobody, for a check alone.
HANDLE open_owned_directory(const wchar_t* directory, bool hold, DirectoryOwnership& outcome) {
    // Opened as the object at the name itself: a junction or symbolic link is
    // not followed, so the checks below see the link and not its target.
    // Listing access takes part in the sharing rules (a handle with only
    // attribute access would not), so the missing delete sharing refuses a
    // rename or a deletion while the handle is open.
    const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (hold ? FILE_LIST_DIRECTORY : 0);
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (hold ? 0 : FILE_SHARE_DELETE);
    const HANDLE folder = CreateFileW(directory,                                          // path
                                      access,                                             // owner, attributes
                                      sharing,                                            // held: no deletion
                                      nullptr,                                            // not inheritable
                                      OPEN_EXISTING,                                      // never create
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,  // a folder, as is
                                      nullptr);                                           // no template
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        outcome = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DirectoryOwnership::Missing
                                                                                 : DirectoryOwnership::Refused;
        return nullptr;
    }
    // The handle tells on Windows. Some compatibility layers follow a host's
    // symbolic link even when asked not to, yet show the link in the
    // attributes read by name, so both are asked; either one refuses.
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD attributes_by_name = GetFileAttributesW(directory);
    const bool is_plain_folder = GetFileInformationByHandle(folder, &information) &&
                                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                                 attributes_by_name != INVALID_FILE_ATTRIBUTES &&
                                 (attributes_by_name & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // An owner that cannot be read is not taken for ours.
    if (is_plain_folder && held_object_owned_by_current_user(folder)) {
        outcome = DirectoryOwnership::Owned;
        return folder;
    }
    CloseHandle(folder);
    outcome = DirectoryOwnership::Refused;
    return nullptr;
}

}  // namespace

HANDLE hold_owned_directory(const wchar_t* directory, DirectoryOwnership& outcome) {
    return open_owned_directory(directory, true, outcome);
}

DirectoryOwnership check_directory_ownership(const wchar_t* directory) {
    DirectoryOwnership outcome = DirectoryOwnership::Missing;
    const HANDLE folder = open_owned_directory(directory, false, outcome);
    if (folder != nullptr) CloseHandle(folder);
    return outcome;
}

bool handle_owned_by_current_user(HANDLE object) { return held_object_owned_by_current_user(object); }

bool entry_owned_by_current_user(const wchar_t* path) {
    const OwnedHandle entry(CreateFileW(path,                                // file or folder
                                        READ_CONTROL,                        // access: the owner
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | // share mode:
                                            FILE_SHARE_DELETE,               //   disturb nobody
                                        nullptr,                             // not inherited
                                        OPEN_EXISTING,                       // disposition
                                        FILE_FLAG_BACKUP_SEMANTICS |         // a folder
                                            FILE_FLAG_OPEN_REPARSE_POINT,    // a link as the link
                                        nullptr));                           // no template file
    return entry.valid() && held_object_owned_by_current_user(entry.get());
}
