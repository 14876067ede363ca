// The unpack folder's access: created for the current user alone, and who
// may own a folder the launcher uses.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/private_dir.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "tests/support/token_sid.h"

namespace {

// What the token of a process in an AppContainer would name (argv[0] as SDDL).
PSID g_stand_in_app_container = nullptr;
PSID stand_in_app_container_sid() { return g_stand_in_app_container; }

}  // namespace

// Prints each entry of the private folder's access list as
// "<SID> <access mask> <inheritance flags>", one per line. A role of its own
// because the attributes are made once per process.
ONEFILE_TEST_ROLE(private_access_list) {
    if (argc > 0 && !ConvertStringSidToSidW(argv[0], &g_stand_in_app_container)) return 3;
    g_app_container_sid_query = stand_in_app_container_sid;
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    if (attributes == nullptr) return 4;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) || !dacl) return 5;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return 6;
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&ace->SidStart, &sid);
        printf("%ls %lx %x\n", sid, ace->Mask, ace->Header.AceFlags);
        LocalFree(sid);
    }
    return 0;
}

namespace {

std::wstring fresh_folder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
    RemoveDirectoryW(path.c_str());
    return path;
}

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    Sid sid;
    DWORD size = sizeof sid.bytes;
    CreateWellKnownSid(type, nullptr, sid.get(), &size);
    return sid;
}

}  // namespace

// Wine keeps no access list of its own on a file: it turns the list into the
// Unix mode and reads back one made from that mode, which always names the
// local system account next to the owner.
bool running_on_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct AccessList {
    std::vector<std::pair<Sid, ACCESS_ALLOWED_ACE>> entries;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

AccessList read_access_list(const std::wstring& folder) {
    AccessList result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return result;
    for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        Sid sid;
        CopySid(sizeof sid.bytes, sid.get(), &ace->SidStart);
        result.entries.push_back({sid, *ace});
    }
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &result.control, &revision);
    LocalFree(descriptor);
    return result;
}

TEST(PrivateUnpackDir, CreatedWithAnAccessListForTheCurrentUserAlone) {
    Sid user = token_sid(TokenUser);
    Sid system = well_known(WinLocalSystemSid);
    auto grants_only_user = [&](const AccessList& list) {
        bool user_has_full_access = false;
        for (auto& [sid, ace] : list.entries) {
            if (ace.Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            if (EqualSid(sid.get(), user.get())) {
                user_has_full_access |= (ace.Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
            } else if (!(running_on_wine() && EqualSid(sid.get(), system.get()))) {
                return false;  // somebody else may use it
            }
        }
        return user_has_full_access;
    };

    // A folder made with the default security is open to others: the check
    // below can tell the difference.
    std::wstring plain = fresh_folder(L"plain_acl_");
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    EXPECT_FALSE(grants_only_user(read_access_list(plain)));
    RemoveDirectoryW(plain.c_str());

    std::wstring folder = fresh_folder(L"private_acl_");
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    ASSERT_NE(attributes, nullptr);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), attributes));
    AccessList list = read_access_list(folder);
    RemoveDirectoryW(folder.c_str());
    EXPECT_TRUE(grants_only_user(list));
    if (!running_on_wine()) {
        ASSERT_EQ(list.entries.size(), 1u);
        EXPECT_TRUE(list.entries[0].second.Header.AceFlags & OBJECT_INHERIT_ACE);
        EXPECT_TRUE(list.entries[0].second.Header.AceFlags & CONTAINER_INHERIT_ACE);
        EXPECT_TRUE(list.control & SE_DACL_PROTECTED);
    }

    // What the attributes ask for, as built: one inheritable entry for the
    // user, protected from the containing folder's entries.
    auto descriptor = static_cast<SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_TRUE(EqualSid(&ace->SidStart, user.get()));
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
}

TEST(PrivateUnpackDir, AnAppContainerGetsAnEntryOfItsOwn) {
    wchar_t* user_text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(token_sid(TokenUser).get(), &user_text));
    const std::string user = narrow(user_text);
    LocalFree(user_text);
    char full_inherited[64];
    // The role prints through the C runtime in text mode: CR LF line ends.
    snprintf(full_inherited, sizeof full_inherited, " %lx %x\r\n", static_cast<unsigned long>(FILE_ALL_ACCESS),
             OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);

    // Outside an AppContainer: the user alone.
    ProcessResult plain = run_self_role(L"private_access_list");
    EXPECT_EQ(plain.exit_code, 0u);
    EXPECT_EQ(plain.out, user + full_inherited);

    const std::wstring container = L"S-1-15-2-1470848937-3416744435-2283633154-2016498367-1617410339-3017374484-"
                                   L"2946233218";
    ProcessResult contained = run_self_role(L"private_access_list", {container});
    EXPECT_EQ(contained.exit_code, 0u);
    EXPECT_EQ(contained.out, user + full_inherited + narrow(container) + full_inherited);
}

TEST(PrivateUnpackDir, OwnershipDecision) {
    Sid user = token_sid(TokenUser);
    Sid admins = well_known(WinBuiltinAdministratorsSid);
    Sid system = well_known(WinLocalSystemSid);
    Sid everyone = well_known(WinWorldSid);
    struct Case {
        PSID owner, user, default_owner;
        bool usable;
    } cases[] = {
        {user.get(), user.get(), admins.get(), true},      // made by this user
        {admins.get(), user.get(), admins.get(), true},    // made by this user, elevated
        {system.get(), user.get(), user.get(), false},     // another account
        {everyone.get(), user.get(), admins.get(), false},
        {nullptr, user.get(), user.get(), false},          // owner unknown
        {user.get(), nullptr, nullptr, false},             // token unreadable
    };
    for (const Case& c : cases) EXPECT_EQ(owner_is_current_user(c.owner, c.user, c.default_owner), c.usable);
}
