// The unpack folder's access: created for the current user alone, and a
// folder that another account made first is refused.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <string>

#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "unpack/private_dir.h"

// Checks the two halves of the unpack folder's protection: the access list it is created with, and
// the decision on a folder that already exists. A refusal ends the process, so the folder tests
// run the refuse_foreign role in a second process, where exit code 0 means the folder passed and 2
// means it was refused. The last test calls the ownership decision directly with made-up owners,
// which needs no privilege and no folder. The helpers give each test a path that is not there yet
// and SIDs that outlive the API buffers they came from.
ONEFILE_TEST_ROLE(refuse_foreign) {
    refuse_foreign_directory(argv[0]);
    return 0;
}

namespace {

// Only builds the path; the test creates the folder. The process id keeps concurrent runs apart,
// and RemoveDirectoryW clears an empty folder left under the same id. Its failure is ignored,
// since normally there is nothing to remove.
std::wstring fresh_folder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
    RemoveDirectoryW(path.c_str());
    return path;
}

// Holds a SID of any length by value, so helpers can return one. The PSID from get() points into
// this object and is valid only while the object lives.
struct Sid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    PSID get() { return bytes; }
};

// Takes TokenUser or TokenOwner only: any other kind would be read as a TOKEN_OWNER.
Sid token_sid(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[512];
    DWORD size = 0;
    GetTokenInformation(token, kind, buffer, sizeof buffer, &size);
    CloseHandle(token);
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
    Sid copy;
    // The SID found above lies inside the local buffer, so it has to be copied before the function
    // returns.
    CopySid(sizeof copy.bytes, copy.get(), sid);
    return copy;
}

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    Sid sid;
    DWORD size = sizeof sid.bytes;
    CreateWellKnownSid(type, nullptr, sid.get(), &size);
    return sid;
}

}  // namespace

TEST(PrivateUnpackDir, CreatedWithAnAccessListForTheCurrentUserAlone) {
    std::wstring folder = fresh_folder(L"private_acl_");
    SECURITY_ATTRIBUTES* attributes = private_directory_attributes();
    ASSERT_NE(attributes, nullptr);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), attributes));

    // GetNamedSecurityInfoW points dacl into the descriptor it allocates, so both stay valid until
    // the one LocalFree below.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null list would grant everyone full access, which is the opposite of an empty one.
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // With both inherit flags, files and subfolders made later in the folder get the same single
    // entry.
    EXPECT_TRUE(ace->Header.AceFlags & OBJECT_INHERIT_ACE);
    EXPECT_TRUE(ace->Header.AceFlags & CONTAINER_INHERIT_ACE);
    Sid user = token_sid(TokenUser);
    EXPECT_TRUE(EqualSid(&ace->SidStart, user.get()));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Protected means that inheritable entries of the parent folder are not merged in.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    LocalFree(descriptor);
    RemoveDirectoryW(folder.c_str());
}

TEST(PrivateUnpackDir, OwnFolderAndMissingFolderPass) {
    std::wstring folder = fresh_folder(L"private_own_");
    // Has to run before the folder is created, as this is the missing-folder case.
    ProcessResult missing = run_self_role(L"refuse_foreign", {folder});
    EXPECT_EQ(missing.exit_code, 0u);
    // Without attributes the owner is the token's default owner, which for an elevated user can be
    // the Administrators group.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ProcessResult own = run_self_role(L"refuse_foreign", {folder});
    EXPECT_EQ(own.exit_code, 0u);
    EXPECT_EQ(own.err, "");
    RemoveDirectoryW(folder.c_str());
}

TEST(PrivateUnpackDir, FolderOwnedByAnotherAccountIsRefused) {
    std::wstring folder = fresh_folder(L"private_foreign_");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Hand the folder to the local system account, as if another account had
    // made it. Where the system does not keep the new owner, the decision is
    // still covered by OwnershipDecision below.
    Sid system = well_known(WinLocalSystemSid);
    DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION, system.get(), nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor);
    // Success of the call is not enough: the owner is read back and compared, before LocalFree
    // takes away the memory it points into.
    const bool owner_kept = set == ERROR_SUCCESS && owner != nullptr && EqualSid(owner, system.get());
    LocalFree(descriptor);
    if (!owner_kept) {
        RemoveDirectoryW(folder.c_str());
        GTEST_SKIP() << "this system does not keep a foreign owner on a folder";
    }
    ProcessResult run = run_self_role(L"refuse_foreign", {folder});
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, unpack directory '" + narrow(folder) +
                           "' already exists and is not owned by the current user.\r\n");
    RemoveDirectoryW(folder.c_str());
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
    // The table holds pointers into the four Sid objects above, so those must live until this loop
    // ends.
    for (const Case& c : cases) EXPECT_EQ(owner_is_current_user(c.owner, c.user, c.default_owner), c.usable);
}
