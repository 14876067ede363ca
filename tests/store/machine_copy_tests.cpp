// The machine copy, with the launcher's own code in a test process playing
// each run: an administrator's provisioning run, a later user's run that
// uses the copy (or goes on without it), and the removal. Wine keeps no
// owners or access lists of its own, so the token's elevation and the
// owners and lists of the copy and its path come through the launcher's
// seams: every object counts as changeable by administrators alone unless
// the test names it (as one a user may change, or one a user owns). The
// decision on real owners and lists is held against a table of lists built
// with the system's own calls.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/admin_access.h"
#include "base/private_dir.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "store/machine_copy.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

// The bundle identity from the settings block as sixteen lowercase hex digits. The block holds the
// number lowest byte first, so 0xEF, 0xCD ... 0x01 reads as 0123456789abcdef here; the two must
// change together.
constexpr wchar_t kIdentity[] = L"0123456789abcdef";

std::vector<std::wstring> g_changeable;  // paths a user may change
std::vector<std::wstring> g_user_owned;  // paths a user owns
// The encoded bundle of this process. g_state.payload_cursor points into its bytes, so it has to
// live as long as the decoder and must not be changed once take_world has set the cursor.
std::string g_bundle;

// Compares whole paths, ignoring case. A listed folder says nothing about what lies below it, so a
// test can make one single object on the path changeable.
bool listed(const std::vector<std::wstring>& list, const wchar_t* path) {
    for (const auto& entry : list) {
        if (CompareStringOrdinal(entry.c_str(), -1, path, -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

// Answers by path alone; the handle is ignored. The three values are read, owner_trusted and
// others_may_write, so a path in neither list gives true, true, false: an object administrators
// alone may change.
AdminAccess stand_in_access(HANDLE, const wchar_t* path) {
    return {true, !listed(g_user_owned, path), listed(g_changeable, path)};
}

ElevationFacts elevated_token() { return {true, nullptr, SECURITY_MANDATORY_HIGH_RID}; }

// The contents cover an empty file, nested folders and a large file. used() expects main.dll, the
// first entry, as the main library, and the damage table counts on "small" being five bytes long.
std::vector<BundleEntry> application() {
    return {{L"main.dll", pattern_bytes(5000, 1)},
            {L"empty.txt", ""},
            {L"data\\deeper\\large.bin", pattern_bytes(70000, 2)},
            {L"data\\small.txt", "small"}};
}

// Writes straight to the handle, past the C runtime's text mode, so "\n" stays a single byte. That
// is why used() ends in "\n" while the launcher's own messages are expected with "\r\n".
void say(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The role's arguments after the launcher path: "elevated", "duplicate"
// (a bundle that names a file twice), "changeable:<path>", "owned:<path>".
void take_world(int argc, wchar_t** argv) {
    std::vector<BundleEntry> entries = application();
    // Starts at 1 because argv[0] is the launcher's path, which run() puts in front of the words.
    for (int i = 1; i < argc; ++i) {
        const std::wstring word = argv[i];
        if (word == L"elevated") g_token_elevation_query = elevated_token;
        // Added at the end, so the four proper files come before the entry whose name is already
        // taken.
        if (word == L"duplicate") entries.push_back({L"data\\small.txt", "again"});
        // The prefix "changeable:" is 11 characters long and "owned:" below is 6; what follows is
        // the path as the test wrote it.
        if (word.rfind(L"changeable:", 0) == 0) g_changeable.push_back(word.substr(11));
        if (word.rfind(L"owned:", 0) == 0) g_user_owned.push_back(word.substr(6));
    }
    g_admin_access_query = stand_in_access;
    g_bundle = make_bundle(entries);
    // From here the order matters: the bundle is complete, the cursor and size are set from it,
    // the header is checked, and then decoding begins.
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(g_bundle.data());
    g_state.payload_size = g_bundle.size();
    payload_check_header();
    payload_begin_decoding();
}

}  // namespace

// --role provision <launcher path> [world words]: a parent asked for
// provisioning by ONEFILE_PROVISION (or not asked: exits 9).
ONEFILE_TEST_ROLE(provision) {
    take_world(argc, argv);
    const ProvisionRequest request = provision_request();
    // 9 is neither the 0 of a request carried out nor the 2 of a refused or failed one, so a test
    // can tell that nothing was asked.
    if (request == ProvisionRequest::None) return 9;
    // Nothing is returned after this call: the exit codes 0 and 2 that the tests read come from
    // inside it.
    carry_out_provisioning(request, argv[0]);
}

// --role use <launcher path> [world words]: a later user's parent run.
ONEFILE_TEST_ROLE(use) {
    take_world(argc, argv);
    wchar_t files[4096];
    if (!open_machine_copy(argv[0], files, 4096)) {
        // The decoder is where it was: the run goes on as without the copy.
        say(g_state.decoder != nullptr ? "not used\n" : "not used, decoder gone\n");
        // Going without the copy is no failure, so both outcomes exit with 0 and the tests tell
        // them apart by the printed line.
        return 0;
    }
    say("used " + narrow(g_state.main_library_path) + " from " + narrow(files) + "\n");
    return 0;
}

namespace {

class MachineCopy : public testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_.path() + L"\\Program Files\\Tool";
        ASSERT_TRUE(write_file(folder_ + L"\\tool.exe", "stands for the launcher"));
        launcher_ = folder_ + L"\\tool.exe";
        root_ = folder_ + L"\\tool.onefile";
        copy_ = root_ + L"\\" + kIdentity;
        files_ = copy_ + L"\\files";
    }

    // Starts this test program again in the given role. Each run is a new process, so the seams,
    // lists and decoder state set by one run's words never reach the next.
    ProcessResult run(const std::wstring& role, const std::wstring& request, std::vector<std::wstring> words = {}) {
        ProcessOptions options;
        if (request.empty()) {
            // Removed rather than left alone, so that a value in the environment the tests were
            // started from cannot turn a plain run into a provisioning one.
            options.unset_env.push_back(L"ONEFILE_PROVISION");
        } else {
            options.set_env.push_back({L"ONEFILE_PROVISION", request});
        }
        words.insert(words.begin(), launcher_);
        return run_self_role(role, words, options);
    }
    // A list given by the caller replaces the default one, so it has to name "elevated" again, as
    // the calls with "duplicate" do.
    ProcessResult provision(std::vector<std::wstring> words = {L"elevated"}) {
        return run(L"provision", L"machine", words);
    }
    // Hands back standard output alone. A run that dies before it prints matches neither used()
    // nor "not used\n", so the comparison still fails.
    std::string use(std::vector<std::wstring> words = {}) { return run(L"use", L"", words).out; }
    std::string used() const {
        return "used " + narrow(files_) + "\\main.dll from " + narrow(files_) + "\n";
    }

    ScratchFolder scratch_{L"machine_copy"};
    std::wstring folder_, launcher_, root_, copy_, files_;
};

}  // namespace

// Follows one copy through its whole life, each step a separate process: made, used, removed,
// missed by a later run, and removed once more.
TEST_F(MachineCopy, ProvisionedOnceItIsUsedByLaterRunsUntilRemoved) {
    ProcessResult provisioned = provision();
    EXPECT_EQ(provisioned.exit_code, 0u) << provisioned.err;
    EXPECT_EQ(provisioned.out, "machine copy provisioned: " + narrow(copy_) + "\r\n");
    EXPECT_EQ(provisioned.err, "");
    // The bundle's files as they are, the manifest beside them, and nothing
    // else beside the launcher (no temporary name left).
    FileTree expected;
    for (const BundleEntry& entry : application()) expected[entry.name] = entry.content;
    EXPECT_EQ(read_tree(files_), expected);
    EXPECT_TRUE(is_file(copy_ + L"\\manifest.bin"));
    EXPECT_EQ(names_in(folder_), (std::vector<std::wstring>{L"tool.exe", L"tool.onefile"}));
    EXPECT_EQ(names_in(root_), std::vector<std::wstring>{kIdentity});

    EXPECT_EQ(use(), used());
    // Not elevated, not asking: a plain run uses it too.
    EXPECT_EQ(run(L"provision", L"").exit_code, 9u);

    ProcessResult removed = run(L"provision", L"remove", {L"elevated"});
    EXPECT_EQ(removed.exit_code, 0u) << removed.err;
    EXPECT_EQ(removed.out, "machine copy removed: " + narrow(root_) + "\r\n");
    // The whole tool.onefile folder goes, not just the folder of this identity in it.
    EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"tool.exe"});
    EXPECT_EQ(use(), "not used\n");
    // The request is recognised in capitals too, and finding nothing to remove counts as success.
    ProcessResult again = run(L"provision", L"REMOVE", {L"elevated"});
    EXPECT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(again.out, "no machine copy to remove: " + narrow(root_) + "\r\n");
}

TEST_F(MachineCopy, ProvisioningAgainReplacesTheEarlierCopyWholeAndWhatKilledRunsLeft) {
    ASSERT_EQ(provision().exit_code, 0u);
    // A complete-looking copy under another identity. It has to go as well, because provisioning
    // replaces the root as a whole and does not merge into it.
    ASSERT_TRUE(write_file(root_ + L"\\fedcba9876543210\\files\\old.dll", "an older version's copy"));
    ASSERT_TRUE(write_file(files_ + L"\\stray.dll", "not of the bundle"));
    // What provisioning runs left that were killed (no process 1 or 2 runs
    // here), and what a live one (this process) is writing.
    ASSERT_TRUE(write_file(root_ + L".partial-1\\" + kIdentity + L"\\manifest.bin", "half"));
    ASSERT_TRUE(write_file(root_ + L".old-2\\" + kIdentity + L"\\manifest.bin", "replaced"));
    // The number at the end of the name is a process id. This test process is alive while the
    // child provisions, so the child must take the folder for one in use and leave it.
    const std::wstring live = L"tool.onefile.partial-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(write_file(folder_ + L"\\" + live + L"\\manifest.bin", "being written"));
    ProcessResult again = run(L"provision", L"Machine", {L"elevated"});
    EXPECT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(names_in(root_), std::vector<std::wstring>{kIdentity});
    EXPECT_FALSE(exists(files_ + L"\\stray.dll"));
    EXPECT_EQ(names_in(folder_), (std::vector<std::wstring>{L"tool.exe", L"tool.onefile", live}));
    EXPECT_EQ(use(), used());
}

// A copy is provisioned first so that there is something to lose; a refusal that deleted or
// rewrote a file would show in the tree.
TEST_F(MachineCopy, RefusedRequestsChangeNothing) {
    ASSERT_EQ(provision().exit_code, 0u);
    const FileTree before = read_tree(folder_);
    struct Refusal {
        const char* what;
        std::wstring request;
        std::vector<std::wstring> words;
        std::string out;
        std::string err;
    };
    // The first two rows leave the elevation query unreplaced and count on it to report no
    // elevation here; their message is expected on standard output, the others' on standard error.
    // The remaining rows are elevated, so that the refusal comes from the request word or from the
    // folder.
    const std::vector<Refusal> refusals = {
        {"not elevated", L"machine", {},
         "Error, ONEFILE_PROVISION needs an elevated run (an administrator's); nothing was changed.\r\n", ""},
        {"removal not elevated", L"remove", {},
         "Error, ONEFILE_PROVISION needs an elevated run (an administrator's); nothing was changed.\r\n", ""},
        {"an unknown request", L"everything", {L"elevated"}, "",
         "Error, ONEFILE_PROVISION must be 'machine' or 'remove', not 'everything'.\r\n"},
        {"a launcher's folder users can change", L"machine", {L"elevated", L"changeable:" + folder_}, "",
         "Error, machine copy refused: accounts other than administrators can change '" + narrow(folder_) +
             "', so a copy there could be replaced.\r\n"},
        {"a launcher's folder a user owns", L"remove", {L"elevated", L"owned:" + folder_}, "",
         "Error, machine copy refused: accounts other than administrators can change '" + narrow(folder_) +
             "', so a copy there could be replaced.\r\n"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ProcessResult run_result = run(L"provision", refusal.request, refusal.words);
        EXPECT_EQ(run_result.exit_code, 2u);
        EXPECT_EQ(run_result.out, refusal.out);
        EXPECT_EQ(run_result.err, refusal.err);
        // The snapshot is of the launcher's whole folder, so it also catches a temporary folder
        // left beside the copy.
        EXPECT_EQ(read_tree(folder_), before);
    }
}

// Checks the failure twice: with no copy there before, where nothing may remain, and over a sound
// copy, which must still be usable afterwards.
TEST_F(MachineCopy, AProvisioningThatFailsHalfwayLeavesNothingAndKeepsAnEarlierCopy) {
    // The second file of one name cannot be made: the run fails after
    // writing most of the copy.
    ProcessResult failed = provision({L"elevated", L"duplicate"});
    EXPECT_EQ(failed.exit_code, 2u);
    // Error 80 is ERROR_FILE_EXISTS, from the name used twice. Only the start is compared, since
    // the system's message text follows and can differ between systems.
    EXPECT_EQ(failed.err.rfind("Error, couldn't provision the machine copy. ([Error 80] ", 0), 0u) << failed.err;
    EXPECT_EQ(names_in(folder_), std::vector<std::wstring>{L"tool.exe"});

    ASSERT_EQ(provision().exit_code, 0u);
    EXPECT_EQ(provision({L"elevated", L"duplicate"}).exit_code, 2u);
    EXPECT_EQ(names_in(folder_), (std::vector<std::wstring>{L"tool.exe", L"tool.onefile"}));
    EXPECT_EQ(use(), used());
}

// A plain run has to reject a copy for its contents in the first part, and for who may change it
// in the second. In both it goes on without the copy and leaves it in place.
TEST_F(MachineCopy, ACopyThatIsDamagedOfAnotherBundleOrChangeableByUsersIsNotUsedNorRemoved) {
    struct Case {
        const char* what;
        std::vector<std::wstring> words;          // the world of the run that looks
        void (*damage)(const std::wstring& copy);  // done to the copy first, or null
    };
    // The sound row is the control: it shows that "not used" in the others comes from the damage.
    // "smaller" changes the size of small.txt, while "SMALL" keeps its five bytes, so a check of
    // sizes alone would miss it.
    const std::vector<Case> cases = {
        {"sound", {}, nullptr},
        {"a file missing", {}, [](const std::wstring& copy) { DeleteFileW((copy + L"\\files\\empty.txt").c_str()); }},
        {"a file of another size", {},
         [](const std::wstring& copy) { write_file(copy + L"\\files\\data\\small.txt", "smaller"); }},
        {"a file rewritten to its size", {},
         [](const std::wstring& copy) { write_file(copy + L"\\files\\data\\small.txt", "SMALL"); }},
        {"no manifest", {}, [](const std::wstring& copy) { DeleteFileW((copy + L"\\manifest.bin").c_str()); }},
        {"a manifest of another bundle", {},
         [](const std::wstring& copy) {
             std::string manifest = read_whole_file(copy + L"\\manifest.bin");
             // Flipping the lowest bit turns 0xEF into 0xEE and keeps the manifest's length, so
             // the identity is what differs.
             manifest[8] ^= 1;  // the identity's lowest byte
             write_file(copy + L"\\manifest.bin", manifest);
         }},
        {"only another bundle's copy", {},
         [](const std::wstring& copy) {
             // The identity is the last 16 characters of the path; the name put in its place is as
             // long, so the copy stays whole under the same root.
             MoveFileW(copy.c_str(), (copy.substr(0, copy.size() - 16) + L"fedcba9876543210").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Provisioning anew replaces what the row before damaged, so each row starts from a sound
        // copy and damage does not add up.
        ASSERT_EQ(provision().exit_code, 0u);
        if (c.damage != nullptr) c.damage(copy_);
        // Taken after the damage, because the run under test must leave even a bad copy exactly as
        // it finds it.
        const FileTree before = read_tree(root_);
        EXPECT_EQ(use(c.words), c.damage == nullptr ? used() : "not used\n");
        EXPECT_EQ(read_tree(root_), before) << "a plain run never removes a copy";
    }

    // Sound, but something on its path a user could change or owns.
    ASSERT_EQ(provision().exit_code, 0u);
    // Reaches from the launcher's folder down to single files, with the inner folders and the
    // manifest. One changeable object anywhere along it is enough to swap something the run would
    // load.
    const std::vector<std::wstring> on_the_path = {folder_,
                                                   root_,
                                                   copy_,
                                                   files_,
                                                   files_ + L"\\data",
                                                   files_ + L"\\data\\deeper",
                                                   files_ + L"\\main.dll",
                                                   files_ + L"\\data\\deeper\\large.bin",
                                                   copy_ + L"\\manifest.bin"};
    for (const std::wstring& path : on_the_path) {
        SCOPED_TRACE(narrow(path));
        // The two words are tried apart because either is enough by itself: an owner can rewrite
        // the list even where the list grants no writing now.
        EXPECT_EQ(use({L"changeable:" + path}), "not used\n");
        EXPECT_EQ(use({L"owned:" + path}), "not used\n");
    }
    // The copy is still used once no path is named, so the refusals above came from the answers
    // about access and not from a copy spoiled on the way.
    EXPECT_EQ(use(), used());
}

namespace {

// Keeps the SID's bytes inside the object, so it can be copied by value into the tables with
// nothing to free. get() points into this very object and is valid only as long as the object is.
struct Sid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    PSID get() { return bytes; }
};

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    Sid sid;
    DWORD size = sizeof sid.bytes;
    CreateWellKnownSid(type, nullptr, sid.get(), &size);
    return sid;
}

// For SIDs given in text form. The conversion allocates its result, which is copied into the fixed
// buffer and then released with LocalFree.
Sid from_text(const wchar_t* text) {
    Sid sid;
    PSID made = nullptr;
    ConvertStringSidToSidW(text, &made);
    CopySid(sizeof sid.bytes, sid.get(), made);
    LocalFree(made);
    return sid;
}

// One entry of an access list. Rows that leave out deny get false, so they are allowing entries.
struct Grant {
    Sid sid;
    ACCESS_MASK rights;
    BYTE flags;
    bool deny;
};

}  // namespace

// Builds real access lists in memory and passes them to judge_admin_access directly. No file,
// token or seam takes part, so the outcome does not depend on what Wine stores.
TEST(AdminAccess, OwnerAndListDecideAsTheSystemWouldGrant) {
    Sid admins = well_known(WinBuiltinAdministratorsSid);
    Sid system = well_known(WinLocalSystemSid);
    Sid installer = from_text(L"S-1-5-80-956008885-3418522649-1831038044-1856505238-2271478464");
    Sid users = well_known(WinBuiltinUsersSid);
    Sid everyone = well_known(WinWorldSid);
    Sid authenticated = well_known(WinAuthenticatedUserSid);
    Sid creator = well_known(WinCreatorOwnerSid);
    // Owner rights stands for whoever owns the object. With administrators as owner, full access
    // granted to it gives nobody else anything.
    Sid owner_rights = from_text(L"S-1-3-4");
    // An ordinary account's SID. A list stores the bare number, so no such account has to exist.
    Sid someone = from_text(L"S-1-5-21-1-2-3-1001");
    // Reading shares READ_CONTROL and SYNCHRONIZE with FILE_GENERIC_WRITE. A decision that tested
    // for any bit of that whole mask would wrongly count these readers as writers.
    const ACCESS_MASK read_run = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    // With INHERIT_ONLY_ACE an entry does not apply to the object that carries it, only to what is
    // later created inside.
    const BYTE only_inherit = inherit | INHERIT_ONLY_ACE;
    struct Case {
        const char* what;
        Sid owner;
        // Tells a missing list from an empty one. Windows grants everyone everything when there is
        // no list, and nobody anything when the list has no entries.
        bool list_present;
        std::vector<Grant> grants;
        bool owner_trusted;
        bool others_may_write;
    };
    // The rows with a single right show that each is enough alone. FILE_WRITE_DATA and
    // FILE_APPEND_DATA are the same bits as adding a file or a subfolder to a folder, so one
    // decision serves both kinds of object. Generic rights are put in the list unmapped and must
    // be recognised as they are.
    const std::vector<Case> cases = {
        {"what provisioning makes", admins, true,
         {{admins, FILE_ALL_ACCESS, inherit}, {system, FILE_ALL_ACCESS, inherit}, {everyone, read_run, inherit}},
         true, false},
        {"a system folder", installer, true,
         {{installer, FILE_ALL_ACCESS, 0}, {admins, read_run, 0}, {system, read_run, 0}, {users, read_run, 0}},
         true, false},
        {"owned by the local system", system, true, {{system, GENERIC_ALL, 0}}, true, false},
        {"owned by a user", someone, true, {{admins, FILE_ALL_ACCESS, 0}}, false, false},
        {"users may write data", admins, true, {{users, FILE_WRITE_DATA, 0}}, true, true},
        {"users may add to a folder", admins, true, {{users, FILE_APPEND_DATA, 0}}, true, true},
        {"authenticated users may modify", admins, true, {{authenticated, FILE_GENERIC_WRITE | DELETE, inherit}},
         true, true},
        {"everyone generically", admins, true, {{everyone, GENERIC_WRITE, 0}}, true, true},
        {"a user may delete", admins, true, {{someone, DELETE, 0}}, true, true},
        {"a user may delete what it holds", admins, true, {{someone, FILE_DELETE_CHILD, 0}}, true, true},
        {"a user may change the list", admins, true, {{someone, WRITE_DAC, 0}}, true, true},
        {"a user may take it", admins, true, {{someone, WRITE_OWNER, 0}}, true, true},
        {"a user may change attributes", admins, true, {{someone, FILE_WRITE_ATTRIBUTES, 0}}, true, true},
        {"users may only read and run", admins, true, {{users, read_run, 0}}, true, false},
        {"only passed on to what is made inside", admins, true, {{users, FILE_ALL_ACCESS, only_inherit}}, true,
         false},
        {"creator owner, passed on", admins, true, {{creator, GENERIC_ALL, only_inherit}}, true, false},
        {"owner rights of an administrators' object", admins, true, {{owner_rights, FILE_ALL_ACCESS, 0}}, true,
         false},
        {"a denial grants nothing", admins, true, {{users, FILE_ALL_ACCESS, 0, true}}, true, false},
        {"an empty list", admins, true, {}, true, false},
        {"no list at all", admins, false, {}, true, true},
    };
    // Copied, not referenced, because Sid::get() is not const and the table is.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // An access list has to be aligned to at least four bytes. The longest row has four
        // entries of at most 8 + 68 bytes, which with the 8-byte header makes 312, well within the
        // buffer.
        alignas(8) BYTE buffer[1024];
        ACL* list = reinterpret_cast<ACL*>(buffer);
        ASSERT_TRUE(InitializeAcl(list, sizeof buffer, ACL_REVISION));
        for (Grant& grant : c.grants) {
            ASSERT_TRUE(grant.deny ? AddAccessDeniedAceEx(list, ACL_REVISION, grant.flags, grant.rights, grant.sid.get())
                                   : AddAccessAllowedAceEx(list, ACL_REVISION, grant.flags, grant.rights,
                                                           grant.sid.get()));
        }
        // Where the row has no list, a null pointer goes in along with the false flag, as a
        // descriptor without one would report it.
        const AdminAccess access = judge_admin_access(c.owner.get(), c.list_present, c.list_present ? list : nullptr);
        EXPECT_TRUE(access.read);
        EXPECT_EQ(access.owner_trusted, c.owner_trusted);
        EXPECT_EQ(access.others_may_write, c.others_may_write);
        // Both halves are needed: "owned by a user" fails on the owner although its list lets
        // nobody else write, and "no list at all" fails on the list although administrators own
        // the object.
        EXPECT_EQ(only_admins_may_change(access), c.owner_trusted && !c.others_may_write);
    }
}
