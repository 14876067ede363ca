// Hostile neighbours, with the launcher's own code in this process and its
// seams standing in for what Wine cannot do: an elevated token (Wine has no
// split tokens and no integrity levels), a swap at the exact moment between
// two steps (a race a test cannot win on purpose), and an owner other than
// this user (Wine keeps no owner but the Unix account's). Runs that end the
// process (every refusal does) run in roles of their own.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/handle_tree_removal.h"
#include "base/private_dir.h"
#include "base/tree_removal.h"
#include "launcher/state.h"
#include "lifetime/run_folder.h"
#include "lifetime/run_lock.h"
#include "lifetime/stale_runs.h"
#include "payload/payload.h"
#include "store/warm_store.h"
#include "tests/neighbours/neighbour_support.h"
#include "tests/support/access_seams.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "tests/support/token_sid.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

namespace {

constexpr uint32_t kFatalExitCode = 2;
constexpr uint32_t kAbortStatus = 0xC0000409;
// A role's exit code when the model of Windows' access check refused
// something: the run would have failed there where Wine let it pass.
constexpr int kRefusedByAccessModel = 9;

int report_denials(const AccessModelScope& access) {
    if (access.denials().empty()) return 0;
    write_utf8(GetStdHandle(STD_ERROR_HANDLE), widen(describe_denials(access)));
    return kRefusedByAccessModel;
}
constexpr DWORD kHighLevel = SECURITY_MANDATORY_HIGH_RID;  // 0x3000

// What an elevated administrator's token says: elevated, at the high level.
PSID g_high_label = nullptr;
ElevationFacts elevated_token() {
    if (g_high_label == nullptr) ConvertStringSidToSidW(L"S-1-16-12288", &g_high_label);
    return {true, g_high_label, kHighLevel};
}

std::string not_owned_message(const std::wstring& folder) {
    return "Error, unpack directory '" + narrow(folder) + "' already exists and is not owned by the current user.\r\n";
}

// The bundle every in-process run unpacks: a library, then a file in a
// folder of its own.
std::vector<BundleEntry> small_application(uint32_t seed = 1) {
    return {{L"main.dll", pattern_bytes(3000, seed)}, {L"data\\file.bin", pattern_bytes(5000, seed + 1)}};
}

// A parent run into `folder`, as the start-up sequence sets it up: the
// bundle read from memory, the decoder started.
void start_parent_run(const std::wstring& folder, const std::string& bundle) {
    g_state.created_dir_count = 0;
    g_state.main_library_path[0] = L'\0';
    g_state.run_folder_fill = RunFolderFill::None;
    g_state.run_folder_found_standing = false;
    wcscpy(g_state.unpack_dir, folder.c_str());
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}

// What the clean-up does at the end of a run, for the runs made here.
void end_parent_run() {
    if (g_state.run_folder != nullptr) CloseHandle(g_state.run_folder);
    g_state.run_folder = nullptr;
    // The run's folder still stands: the test lets go of its lock here, or
    // the open lock file would keep the scratch folder from being removed.
    HANDLE lock = static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr));
    if (lock != nullptr) CloseHandle(lock);
}

// --- Folder swaps at the folder's creation -----------------------------------

std::wstring g_swap_folder;
std::wstring g_swap_case;

// Stands in for the directory creation: someone else acts at the name just
// before or just after the launcher's own call.
bool swapping_create_directory(const wchar_t* path) {
    const std::wstring name = path;
    const bool run_folder = name == g_swap_folder;
    if ((g_swap_case == L"planted" && run_folder) ||
        (g_swap_case == L"planted_inside" && name == g_swap_folder + L"\\data")) {
        // Creation refused once: the name was taken a moment before.
        CreateDirectoryW(path, nullptr);
        write_file(name + L"\\planted.txt", "planted");
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    const bool made = CreateDirectoryW(path, run_folder ? private_directory_attributes() : nullptr) != FALSE;
    if (g_swap_case == L"vanishes" && run_folder) {
        // Made, then moved aside before the launcher looks at it.
        MoveFileW(path, (name + L".aside").c_str());
    }
    return made;
}

}  // namespace

// folder_swap <case> <folder>: the parent's steps from the first record to
// the last file, with the creation seam above; 0 when they went through.
ONEFILE_TEST_ROLE(folder_swap) {
    if (argc < 2) return 3;
    g_swap_case = argv[0];
    g_swap_folder = argv[1];
    static const std::string bundle = make_bundle(small_application());
    start_parent_run(g_swap_folder, bundle);
    g_create_directory = swapping_create_directory;
    name_first_entry();
    claim_run_folder();
    write_run_folder();
    return 0;
}

TEST(FolderSwaps, EachSwapAtCreationIsRefusedAndNothingIsWrittenIntoThePlantedFolder) {
    ScratchFolder scratch(L"swaps");
    const FileTree planted_only = {{L"planted.txt", "planted"}};
    struct Row {
        const wchar_t* swap;
        const wchar_t* refused_below;  // the folder the message names, below the run folder
    } const rows[] = {
        {L"vanishes", L""},           // made, then moved aside before the check
        {L"planted_inside", L"\\data"},  // a folder inside the run folder that this run did not make
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(narrow(row.swap));
        const std::wstring folder = scratch.path() + L"\\" + row.swap;
        const ProcessResult run = run_self_role(L"folder_swap", {row.swap, folder});
        EXPECT_EQ(run.exit_code, kFatalExitCode);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, not_owned_message(folder + row.refused_below));
        if (std::wstring(row.swap) == L"vanishes") {
            EXPECT_FALSE(exists(folder)) << "the refused run made its folder again";
            EXPECT_EQ(read_tree(folder + L".aside"), FileTree{}) << "files went into the folder moved aside";
            EXPECT_FALSE(exists(folder + L".lock")) << "the refused run left its lock";
        } else {
            EXPECT_EQ(read_tree(folder + L"\\data"), planted_only) << "something was written into the planted folder";
            EXPECT_EQ(read_whole_file(folder + L"\\main.dll"), small_application()[0].content);
        }
    }
}

// A folder of this user's own that stands at the name when the launcher
// makes it could only have been made by this user: it is checked like one
// made new and used, what it holds left beside the bundle's files.
TEST(FolderSwaps, AFolderOfTheUsersOwnPlantedAtCreationIsUsed) {
    ScratchFolder scratch(L"swaps_own");
    const std::wstring folder = scratch.path() + L"\\planted";
    const ProcessResult run = run_self_role(L"folder_swap", {L"planted", folder});
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    FileTree expected = {{L"planted.txt", "planted"}};
    for (const BundleEntry& entry : small_application()) expected[entry.name] = entry.content;
    EXPECT_TRUE(read_tree(folder) == expected);
    EXPECT_TRUE(exists(folder + L".lock")) << "the run used the folder without its lock";
}

// first_entry <folder>: a parent run of a bundle whose first entry is
// app.dll, from the first record to the last file.
ONEFILE_TEST_ROLE(first_entry) {
    if (argc < 1) return 3;
    static const std::string bundle = make_bundle({{L"app.dll", "MZ"}});
    start_parent_run(argv[0], bundle);
    name_first_entry();
    claim_run_folder();
    write_run_folder();
    return 0;
}

// The first entry's path must fit the main library's 1024 units before any
// lock, folder or file is made for it: one unit more ends the run with the
// abort, leaving nothing, not even the folders that would hold it.
TEST(FirstEntryBound, APathOneUnitTooLongAbortsBeforeAnythingIsMade) {
    ScratchFolder scratch(L"bound");
    const size_t kMainLibraryUnits = 1023;  // 1024 with the terminator
    const std::wstring name = L"\\app.dll";
    for (const size_t length : {kMainLibraryUnits, kMainLibraryUnits + 1}) {
        SCOPED_TRACE(length);
        const std::wstring base = scratch.path() + L"\\r" + std::to_wstring(length);
        // Folder names of at most 200 characters, the last one filling up.
        std::wstring folder = base;
        while (folder.size() + name.size() < length) {
            const size_t room = length - name.size() - folder.size() - 1;
            folder += L"\\" + std::wstring(std::min<size_t>(room, 200), L'd');
        }
        ASSERT_EQ(folder.size() + name.size(), length);
        const ProcessResult run = run_self_role(L"first_entry", {folder});
        if (length == kMainLibraryUnits) {
            EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
            EXPECT_EQ(read_whole_file(folder + name), "MZ");
        } else {
            EXPECT_EQ(run.exit_code, kAbortStatus);
            EXPECT_EQ(run.out + run.err, "");
            EXPECT_FALSE(exists(base)) << "something was made for the run";
        }
    }
}

// Once checked, the run folder is held: it can be neither moved aside nor
// deleted (and so not replaced) while the run fills it, and the files go
// into the folder that was checked.
TEST(FolderSwaps, TheCheckedFolderCannotBeMovedAsideWhileTheRunHoldsIt) {
    ScratchFolder scratch(L"held");
    const std::wstring folder = scratch.path() + L"\\run";
    const std::wstring aside = scratch.path() + L"\\aside";
    const std::string bundle = make_bundle(small_application());
    start_parent_run(folder, bundle);
    name_first_entry();
    claim_run_folder();
    ASSERT_NE(g_state.run_folder, nullptr);
    EXPECT_TRUE(g_state.run_folder_fill == RunFolderFill::Written) << "a console event would leave the folder";
    EXPECT_FALSE(MoveFileW(folder.c_str(), aside.c_str())) << "the checked folder was moved aside";
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str())) << "the checked, still empty, folder was deleted";
    write_run_folder();
    EXPECT_FALSE(exists(aside));
    EXPECT_EQ(read_tree(folder).size(), 2u);
    EXPECT_EQ(read_whole_file(folder + L"\\data\\file.bin"), small_application()[1].content);
    end_parent_run();
    // Let go: now it can go.
    EXPECT_TRUE(MoveFileW(folder.c_str(), aside.c_str()));
}

// --- Removal under a swap ------------------------------------------------------

namespace {

struct Swap {
    std::wstring listed;   // the sub-folder the removal has listed
    std::wstring aside;    // where it is moved
    std::wstring target;   // the folder with the canary files
    bool done = false;
    bool by_junction = false;
};
Swap g_swap;

// A junction at the empty folder `at`, pointing to `target`; false where
// the system cannot make one (Wine refuses FSCTL_SET_REPARSE_POINT).
bool make_junction(const std::wstring& at, const std::wstring& target) {
    if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
    HANDLE folder = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(at.c_str());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target;
    const size_t names_bytes = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> data(16 + names_bytes);
    auto* words = reinterpret_cast<WORD*>(data.data());
    *reinterpret_cast<DWORD*>(data.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = static_cast<WORD>(data.size() - 8);  // ReparseDataLength
    words[4] = 0;                                   // SubstituteNameOffset
    words[5] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    words[6] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    words[7] = static_cast<WORD>(target.size() * sizeof(wchar_t));
    memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), target.c_str(),
           (target.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr) != FALSE;
    CloseHandle(folder);
    if (!made) RemoveDirectoryW(at.c_str());
    return made;
}

// Between the listing of "sub" and its opening: "sub" is moved aside and a
// junction to the canary folder takes its name. Where no junction can be
// made (Wine), the canary folder itself is moved in: that is what a link
// that the system follows shows to the removal (Wine follows a host link
// even when asked to open the link itself, and renames the link's target
// when asked to rename the link, so a host link cannot be swapped in from
// here): an open that lands on another folder than the one listed.
void swap_listed_folder(HANDLE, const wchar_t* name, unsigned long name_bytes) {
    if (g_swap.done || std::wstring(name, name_bytes / sizeof(wchar_t)) != L"sub") return;
    if (!MoveFileW(g_swap.listed.c_str(), g_swap.aside.c_str())) return;
    g_swap.by_junction = make_junction(g_swap.listed, g_swap.target);
    g_swap.done = g_swap.by_junction || MoveFileW(g_swap.target.c_str(), g_swap.listed.c_str());
}

}  // namespace

TEST(RemovalUnderSwap, ASubFolderSwappedAfterItsListingIsNeverEntered) {
    ScratchFolder scratch(L"removal_swap");
    const std::wstring outside = scratch.path() + L"\\outside";
    const std::wstring root = scratch.path() + L"\\root";
    const FileTree canaries = {{L"canary.txt", "keep"}, {L"inner\\canary too.txt", "keep too"}};
    for (const auto& [name, bytes] : canaries) ASSERT_TRUE(write_file(outside + L"\\" + name, bytes));
    const FileTree moved_files = {{L"inner.txt", "in sub"}};
    ASSERT_TRUE(write_file(root + L"\\a.txt", "a"));
    ASSERT_TRUE(write_file(root + L"\\sub\\inner.txt", "in sub"));
    ASSERT_TRUE(write_file(root + L"\\zz\\deep\\z.txt", "z"));

    g_swap = {root + L"\\sub", scratch.path() + L"\\sub_aside", outside};
    g_between_listing_and_removal = swap_listed_folder;
    remove_tree_without_following_links(root.c_str());
    g_between_listing_and_removal = nullptr;

    ASSERT_TRUE(g_swap.done) << "the seam could not swap the folder";
    // The canaries stay where they are: behind the junction, or in the
    // folder moved in under the listed name.
    const std::wstring canary_folder = g_swap.by_junction ? outside : g_swap.listed;
    EXPECT_EQ(read_tree(canary_folder), canaries) << "the removal went into the swapped-in folder";
    EXPECT_EQ(read_tree(g_swap.aside), moved_files) << "the folder moved out of the tree was touched";
    // Everything else of the tree went.
    EXPECT_FALSE(exists(root + L"\\a.txt"));
    EXPECT_FALSE(exists(root + L"\\zz"));
}

// --- Elevated tokens -------------------------------------------------------------

namespace {

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    const std::string result = narrow(text);
    LocalFree(text);
    return result;
}

std::string token_sid_text(TOKEN_INFORMATION_CLASS kind) { return sid_text(token_sid(kind).get()); }

// "<kind> <SID> <mask> <flags>" for each entry of `list`.
std::string entries_of(const char* kind, PACL list) {
    std::string text;
    for (WORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&header))) return text + "unreadable\n";
        // Allowed and label entries have the same layout: header, mask, SID.
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        char numbers[40];
        snprintf(numbers, sizeof numbers, " %lx %x %x\n", ace->Mask, header->AceType, header->AceFlags);
        text += std::string(kind) + " " + sid_text(&ace->SidStart) + numbers;
    }
    return text;
}

std::string descriptor_entries(const SECURITY_ATTRIBUTES* attributes) {
    if (attributes == nullptr) return "none\n";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr, sacl = nullptr;
    GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorSacl(attributes->lpSecurityDescriptor, &present, &sacl, &defaulted);
    return entries_of("allow", dacl) + entries_of("label", sacl);
}

}  // namespace

// access_lists <elevated: 0|1>: prints the entries of the folders' and the
// store files' access lists as the launcher builds them.
ONEFILE_TEST_ROLE(access_lists) {
    if (argc > 0 && std::wstring(argv[0]) == L"1") g_token_elevation_query = elevated_token;
    const std::string text = "folder\n" + descriptor_entries(private_directory_attributes()) + "file\n" +
                             descriptor_entries(read_only_file_attributes());
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), widen(text));
    return 0;
}

TEST(ElevatedToken, AccessListsNameTheElevatedOwnerAndSystemNeverThePlainUserAndCarryALabel) {
    const std::string user = token_sid_text(TokenUser);
    const std::string owner = token_sid_text(TokenOwner);
    // The stand-in is only meaningful where the token's default owner is not
    // the plain user (an administrator's is the Administrators group; Wine's
    // is its users group).
    ASSERT_NE(user, owner);
    const ProcessResult elevated = run_self_role(L"access_lists", {L"1"});
    ASSERT_EQ(elevated.exit_code, 0u) << elevated.err;
    // Folders: full control, passed on to files and folders (OI|CI); the
    // store's files: read, run, delete and write attributes (which linking
    // takes), nothing passed on. Both carry a
    // label at the token's level that refuses writing from below
    // (SYSTEM_MANDATORY_LABEL_NO_WRITE_UP), a type 0x11 entry.
    EXPECT_EQ(elevated.out, "folder\n"
                            "allow " + owner + " 1f01ff 0 3\n"
                            "allow S-1-5-18 1f01ff 0 3\n"
                            "label S-1-16-12288 1 11 3\n"
                            "file\n"
                            "allow " + owner + " 1301a9 0 0\n"
                            "allow S-1-5-18 1301a9 0 0\n"
                            "allow S-1-3-4 1301a9 0 0\n"
                            "label S-1-16-12288 1 11 0\n");
    EXPECT_EQ(elevated.out.find(user), std::string::npos) << "an elevated access list names the plain user";

    // Unelevated: the user, and no label.
    const ProcessResult plain = run_self_role(L"access_lists", {L"0"});
    ASSERT_EQ(plain.exit_code, 0u) << plain.err;
    EXPECT_NE(plain.out.find("allow " + user + " "), std::string::npos);
    EXPECT_EQ(plain.out.find("label"), std::string::npos);
}

// The decision with an elevation column: what an unelevated and an elevated
// token accept, by the object's owner and label.
TEST(ElevatedToken, OwnershipDecisionTable) {
    PSID user = nullptr, admins = nullptr, system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &user));
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &admins));
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
    constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;
    struct Row {
        const char* what;
        PSID owner, default_owner;
        DWORD object_level;
        bool plain, elevated;  // accepted by an unelevated token, by an elevated one
    } const rows[] = {
        {"owned by the plain user", user, admins, 0, true, false},
        {"owned by the elevated owner", admins, admins, 0, true, true},
        {"another account's", system, admins, kHighLevel, false, false},
        {"owner unknown", nullptr, admins, kHighLevel, false, false},
        // A policy that gives new objects their creator: the owner cannot
        // tell the two tokens apart, the label does.
        {"creator-owned, no label", user, user, 0, true, false},
        {"creator-owned, medium label", user, user, kMedium, true, false},
        {"creator-owned, high label", user, user, kHighLevel, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool elevated : {false, true}) {
            const OwnerFacts facts = {row.owner, user, row.default_owner, elevated, elevated ? kHighLevel : 0,
                                      row.object_level};
            EXPECT_EQ(owner_is_trusted(facts), elevated ? row.elevated : row.plain) << "elevated " << elevated;
        }
    }
    for (PSID sid : {user, admins, system}) LocalFree(sid);
}

// ownership <elevated: 0|1> <folder>: exits with check_directory_ownership's
// answer (0 owned, 1 missing, 2 refused).
ONEFILE_TEST_ROLE(ownership) {
    if (argc < 2) return 3;
    if (std::wstring(argv[0]) == L"1") g_token_elevation_query = elevated_token;
    return static_cast<int>(check_directory_ownership(argv[1]));
}

TEST(ElevatedToken, AFolderTheUserMadeIsRefusedWhenElevated) {
    ScratchFolder scratch(L"elevated_check");
    const std::wstring folder = scratch.path() + L"\\made_by_the_user";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(run_self_role(L"ownership", {L"0", folder}).exit_code, static_cast<uint32_t>(DirectoryOwnership::Owned));
    EXPECT_EQ(run_self_role(L"ownership", {L"1", folder}).exit_code,
              static_cast<uint32_t>(DirectoryOwnership::Refused));
}

// warm_run <elevated: 0|1> <store root> <run folder> <seed>: one parent run
// with warm start, its store below the given root; prints "store" when the
// run folder was filled from a store, "decoded" otherwise.
ONEFILE_TEST_ROLE(warm_run) {
    if (argc < 4) return 3;
    const bool elevated = std::wstring(argv[0]) == L"1";
    if (elevated) g_token_elevation_query = elevated_token;
    const AccessModelScope access(elevated);
    if (!access.active()) return 4;
    static std::wstring root;
    root = argv[1];
    g_store_root_query = [](wchar_t* out, size_t capacity) {
        if (root.size() + 1 > capacity) return false;
        wcscpy(out, root.c_str());
        return true;
    };
    static const std::string bundle = make_bundle(small_application(static_cast<uint32_t>(_wtoi(argv[3]))));
    start_parent_run(argv[2], bundle);
    if (g_token_elevation_query == elevated_token) {
        // Wine gives every file the Unix account's user as its owner, so to
        // an elevated token no folder made here is its own, the run folder
        // included: the run folder is made plainly, and the store's root
        // alone is judged.
        CreateDirectoryW(argv[2], nullptr);
    } else {
        name_first_entry();
        claim_run_folder();
    }
    const bool from_store = fill_run_folder_from_store(WarmStartMode::On) == RunFolderFill::Linked;
    if (!from_store) write_run_folder();
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), from_store ? L"store\n" : L"decoded\n");
    return report_denials(access);
}

// A store an unelevated run wrote is never used elevated, and the elevated
// run's store (where the system lets it have one) lies under a root of its
// own that unelevated runs never look into. The later runs bring other
// bytes under the same identity (the settings block's): files with the
// first run's bytes came from its store.
TEST(ElevatedToken, ElevatedRunsKeepTheirStoresApart) {
    ScratchFolder scratch(L"elevated_store");
    const std::wstring root = scratch.path() + L"\\warm-start";
    const std::wstring product = root + L"\\Neighbour Co\\Neighbour Probe";
    const auto run = [&](const wchar_t* elevated, int number, int seed) {
        const std::wstring folder = scratch.path() + L"\\run" + std::to_wstring(number);
        const ProcessResult result =
            run_self_role(L"warm_run", {elevated, root, folder, std::to_wstring(seed)});
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        return std::make_pair(result.out, read_tree(folder));
    };
    const auto bytes_of = [](int seed) {
        FileTree tree;
        for (const BundleEntry& entry : small_application(static_cast<uint32_t>(seed))) tree[entry.name] = entry.content;
        return tree;
    };

    const auto first = run(L"0", 1, 1);
    EXPECT_EQ(first.first, "store\n");  // written, then linked
    EXPECT_TRUE(first.second == bytes_of(1));
    const std::vector<std::wstring> plain_store = names_in(product);
    ASSERT_EQ(plain_store.size(), 2u) << "the unelevated run wrote no store";  // the store and its lock

    const auto elevated = run(L"1", 2, 50);
    EXPECT_TRUE(elevated.second == bytes_of(50)) << "the elevated run used the unelevated run's store";
    EXPECT_EQ(names_in(product), plain_store) << "the elevated run wrote into the unelevated root";
    // Wine keeps no owner but the Unix account's, so the elevated root made
    // here is not the elevated owner's and the run goes without a store; a
    // system that keeps owners gives it a store of its own there.
    const std::wstring elevated_product = root + L"-elevated\\Neighbour Co\\Neighbour Probe";
    if (elevated.first == "store\n") {
        EXPECT_FALSE(names_in(elevated_product).empty());
    } else {
        EXPECT_EQ(elevated.first, "decoded\n");
    }

    // An unelevated run still links the first store, untouched.
    const auto later = run(L"0", 3, 70);
    EXPECT_EQ(later.first, "store\n");
    EXPECT_TRUE(later.second == bytes_of(1));
}

// --- The sweep and another identity's lock ----------------------------------------

// sweep <elevated: 0|1> <temp>: the sweep of a run whose own folder is
// <temp>\onefile_1_1, with its own lock held.
ONEFILE_TEST_ROLE(sweep) {
    if (argc < 2) return 3;
    const bool elevated = std::wstring(argv[0]) == L"1";
    if (elevated) g_token_elevation_query = elevated_token;
    const AccessModelScope access(elevated);
    if (!access.active()) return 5;
    const std::wstring own = std::wstring(argv[1]) + L"\\onefile_1_1";
    wcscpy(g_state.unpack_dir, own.c_str());
    g_state.run_lock = CreateFileW((own + L".lock").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                                   nullptr);
    wchar_t expanded[kUnpackDirCapacity];
    expand_run_folder_template(expanded, L"{TEMP}\\onefile_{PID}_{TIME}", kUnpackDirCapacity,
                               g_state.run_folder_pattern, kRunFolderPatternCapacity);
    if (g_state.run_folder_pattern[0] == L'\0') return 4;
    sweep_stale_runs();
    return report_denials(access);
}

// The sweep trusts only a lock of its own identity. Wine cannot give a file
// another account's owner, so an elevated token stands in: to it, the plain
// user's lock is someone else's (a lesser process could have planted it to
// make a live run's folder look ended).
TEST(SweepAndLockOwners, AnEndedRunWhoseLockAnotherIdentityOwnsIsLeftAlone) {
    for (const bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated sweep" : "plain sweep");
        ScratchFolder scratch(L"lock_owner");
        const std::wstring ended = scratch.path() + L"\\onefile_5_6";
        ASSERT_TRUE(write_file(ended + L"\\main.dll", "MZ"));
        ASSERT_TRUE(write_file(ended + L".lock", ""));
        const ProcessResult run = run_self_role(L"sweep", {elevated ? L"1" : L"0", scratch.path()});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(exists(ended + L"\\main.dll"), elevated);
        EXPECT_EQ(exists(ended + L".lock"), elevated);
    }
}
