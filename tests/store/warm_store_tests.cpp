// The warm-start store, with the launcher's own code in this process: what a
// first start writes, what later starts link, how a damaged store is found
// and rebuilt, and that a run without hard links unpacks as usual. The store
// root points into a scratch folder. A later start is given a bundle with
// other contents under the same identity: if its files show the first
// bundle's bytes, they came from the store and nothing was decoded. Every
// test runs under the model of Windows' access check, and ends with no
// refusal from it: an open, link or deletion that asks for more than a
// store's lists grant would fail on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/private_dir.h"
#include "base/tree_removal.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "lifetime/run_folder.h"
#include "lifetime/run_lock.h"
#include "lifetime/stale_runs.h"
#include "payload/payload.h"
#include "store/store_lock.h"
#include "store/warm_store.h"
#include "tests/support/access_model.h"
#include "tests/support/access_seams.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

namespace {

std::wstring g_root;

void start_decoding(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}

bool scratch_store_root(wchar_t* root, size_t capacity) {
    if (g_root.size() + 1 > capacity) return false;
    wcscpy(root, g_root.c_str());
    return true;
}

int g_links_allowed = -1;  // below 0: no limit
bool limited_hard_link(const wchar_t* link, const wchar_t* existing) {
    if (g_links_allowed == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (g_links_allowed > 0) --g_links_allowed;
    return CreateHardLinkW(link, existing, nullptr) != FALSE;
}

struct FileFacts {
    DWORD links = 0;
    uint64_t index = 0;
};

FileFacts facts_of(const std::wstring& path) {
    FileFacts facts;
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)) {
        facts.links = information.nNumberOfLinks;
        facts.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return facts;
}

// The store's files show as read-only where the file system maps their
// access list to one; a test that damages them clears it first.
bool delete_store_file(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

std::vector<BundleEntry> application(uint32_t seed) {
    return {{L"main.dll", pattern_bytes(7446, seed)},
            {L"empty.txt", ""},
            {L"data\\exact.bin", pattern_bytes(32768, seed + 1)},
            {L"data\\deeper\\large.bin", pattern_bytes(200000 + 7, seed + 2)}};
}

class WarmStore : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(access_.active());
        g_root = scratch_.path() + L"\\root";
        g_store_root_query = scratch_store_root;
        g_create_hard_link = limited_hard_link;
        g_links_allowed = -1;
        store_ = g_root + L"\\Warm Company\\Warm_ Product_\\fedcba9876543210";
    }
    void TearDown() override {
        if (g_state.decoder != nullptr) payload_end_decoding();
        end_held_run();
        EXPECT_TRUE(access_.denials().empty()) << describe_denials(access_);
    }

    // The launcher holds its store's lock until its process ends; here one
    // process makes many runs, and each new one ends the run before it.
    static void end_held_run() {
        if (g_state.store_lock != nullptr) CloseHandle(g_state.store_lock);
        g_state.store_lock = nullptr;
        let_go_of_run_folder();
    }
    // A run holds its folder from its check until its clean-up lets go of
    // it just before the removal; so do the tests.
    static void let_go_of_run_folder() {
        if (g_state.run_folder != nullptr) CloseHandle(g_state.run_folder);
        g_state.run_folder = nullptr;
        if (g_state.run_lock != nullptr) CloseHandle(g_state.run_lock);
        g_state.run_lock = nullptr;
    }

    // One parent's unpack into a fresh run folder, as the start-up sequence
    // does it.
    std::wstring run(const std::vector<BundleEntry>& entries) {
        const std::wstring folder = scratch_.path() + L"\\run" + std::to_wstring(++runs_);
        g_state.created_dir_count = 0;
        g_state.main_library_path[0] = L'\0';
        g_state.run_folder_fill = RunFolderFill::None;
        wcscpy(g_state.unpack_dir, folder.c_str());
        bundles_.push_back(make_bundle(entries));
        start_decoding(bundles_.back());
        end_held_run();
        name_first_entry();
        claim_run_folder();
        RunFolderFill fill = RunFolderFill::None;
        if (warm_start_mode() != WarmStartMode::Off) fill = fill_run_folder_from_store(warm_start_mode());
        if (fill == RunFolderFill::None) write_run_folder();
        return folder;
    }
    // The same with the checks of verify mode.
    std::wstring run_verified(const std::vector<BundleEntry>& entries) {
        const std::wstring folder = scratch_.path() + L"\\run" + std::to_wstring(++runs_);
        g_state.created_dir_count = 0;
        g_state.main_library_path[0] = L'\0';
        wcscpy(g_state.unpack_dir, folder.c_str());
        bundles_.push_back(make_bundle(entries));
        start_decoding(bundles_.back());
        end_held_run();
        CreateDirectoryW(folder.c_str(), nullptr);
        EXPECT_EQ(fill_run_folder_from_store(WarmStartMode::Verify), RunFolderFill::Linked);
        return folder;
    }

    static void expect_files(const std::wstring& folder, const std::vector<BundleEntry>& entries) {
        for (const BundleEntry& entry : entries) {
            SCOPED_TRACE(narrow(entry.name));
            EXPECT_TRUE(read_whole_file(folder + L"\\" + entry.name) == entry.content);
        }
        EXPECT_EQ(files_below(folder).size(), entries.size());
    }

    ScratchFolder scratch_{L"warm"};
    // After the scratch folder, so it goes first: the tidy-up is not judged.
    AccessModelScope access_;
    std::wstring store_;
    std::vector<std::string> bundles_;
    int runs_ = 0;
};

TEST_F(WarmStore, FirstStartPublishesLaterStartsLinkWithoutDecoding) {
    const std::vector<BundleEntry> first = application(1);
    const std::wstring run1 = run(first);
    expect_files(run1, first);
    expect_files(store_ + L"\\files", first);
    EXPECT_TRUE(is_file(store_ + L"\\manifest.bin"));
    EXPECT_EQ(names_in(g_root + L"\\Warm Company\\Warm_ Product_"),
              (std::vector<std::wstring>{L"fedcba9876543210", L"fedcba9876543210.lock"}));
    EXPECT_EQ(std::wstring(g_state.main_library_path), run1 + L"\\main.dll");

    // Other bytes under the same identity: the store's are what the run gets.
    const std::wstring run2 = run(application(50));
    expect_files(run2, first);
    for (const BundleEntry& entry : first) {
        SCOPED_TRACE(narrow(entry.name));
        const FileFacts linked = facts_of(run2 + L"\\" + entry.name);
        EXPECT_EQ(linked.links, 3u);  // the store's name and two runs'
        EXPECT_EQ(linked.index, facts_of(store_ + L"\\files\\" + entry.name).index);
    }

    // A run's own new file stays in its folder; removing the folder leaves
    // the store whole.
    ASSERT_TRUE(write_file(run2 + L"\\data\\written by the application.txt", "new"));
    let_go_of_run_folder();
    remove_tree_without_following_links(run1.c_str());
    remove_tree_without_following_links(run2.c_str());
    EXPECT_FALSE(exists(run1));
    EXPECT_FALSE(exists(run2));
    expect_files(store_ + L"\\files", first);
    EXPECT_EQ(facts_of(store_ + L"\\files\\main.dll").links, 1u);
}

TEST_F(WarmStore, DamageIsFoundAndTheStoreRebuiltFromTheBundle) {
    struct Damage {
        const char* what;
        void (*apply)(const std::wstring& store);
    };
    const Damage damages[] = {
        {"file deleted", [](const std::wstring& s) { ASSERT_TRUE(delete_store_file(s + L"\\files\\data\\exact.bin")); }},
        {"file truncated", [](const std::wstring& s) {
             ASSERT_TRUE(delete_store_file(s + L"\\files\\data\\exact.bin"));
             ASSERT_TRUE(write_file(s + L"\\files\\data\\exact.bin", "short"));
         }},
        {"file replaced by a folder",
         [](const std::wstring& s) {
             ASSERT_TRUE(delete_store_file(s + L"\\files\\empty.txt"));
             ASSERT_TRUE(CreateDirectoryW((s + L"\\files\\empty.txt").c_str(), nullptr));
         }},
        {"manifest changed",
         [](const std::wstring& s) {
             std::string manifest = read_whole_file(s + L"\\manifest.bin");
             manifest[20] ^= 1;
             ASSERT_TRUE(delete_store_file(s + L"\\manifest.bin"));
             ASSERT_TRUE(write_file(s + L"\\manifest.bin", manifest));
         }},
        {"manifest missing", [](const std::wstring& s) { ASSERT_TRUE(delete_store_file(s + L"\\manifest.bin")); }},
    };
    uint32_t seed = 10;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const std::vector<BundleEntry> before = application(seed), after = application(seed + 5);
        seed += 10;
        run(before);
        damage.apply(store_);
        const std::wstring fresh = run(after);
        expect_files(fresh, after);
        expect_files(store_ + L"\\files", after);
        EXPECT_EQ(facts_of(fresh + L"\\main.dll").links, 2u);
        // Nothing of the damaged store stays beside the new one.
        EXPECT_EQ(names_in(g_root + L"\\Warm Company\\Warm_ Product_"),
                  (std::vector<std::wstring>{L"fedcba9876543210", L"fedcba9876543210.lock"}));
        delete_tree_for_tests(store_);
    }
}

TEST_F(WarmStore, VerifyModeFindsAChangedByteThatSizeAndTimeMiss) {
    const std::vector<BundleEntry> first = application(1);
    run(first);
    // One byte changed in place, with the size and the time kept.
    const std::wstring target = store_ + L"\\files\\data\\deeper\\large.bin";
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &before));
    std::string bytes = read_whole_file(target);
    bytes[123456] ^= 0x40;
    ASSERT_TRUE(delete_store_file(target));
    ASSERT_TRUE(write_file(target, bytes));
    const HANDLE file = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime);
    CloseHandle(file);

    // Presence, size and time do not see it; the content check does, and
    // the store is rebuilt from this launch's bundle.
    EXPECT_TRUE(read_whole_file(run(application(7)) + L"\\data\\deeper\\large.bin") == bytes);
    const std::vector<BundleEntry> current = application(8);
    expect_files(run_verified(current), current);
    expect_files(store_ + L"\\files", current);
}

TEST_F(WarmStore, WithoutHardLinksTheRunUnpacksAsUsual) {
    const std::vector<BundleEntry> first = application(1);
    run(first);
    // None at all, and a failure after the first link: either way the run
    // gets files of its own with the bundle's bytes, and the store's files
    // are neither linked nor written.
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        g_links_allowed = allowed;
        const std::vector<BundleEntry> current = application(20 + allowed);
        const std::wstring folder = run(current);
        expect_files(folder, current);
        EXPECT_EQ(facts_of(folder + L"\\main.dll").links, 1u);
        expect_files(store_ + L"\\files", first);
    }
}

TEST_F(WarmStore, LeftoversOfKilledStartsAreRemovedLiveOnesKept) {
    const std::wstring product = g_root + L"\\Warm Company\\Warm_ Product_";
    // A process that has ended: its pid names no running process now.
    const ProcessResult ended = run_process(L"cmd.exe /c exit 0");
    ASSERT_TRUE(ended.started);
    const std::wstring dead = product + L"\\fedcba9876543210.partial-" + std::to_wstring(ended.process_id);
    const std::wstring live = product + L"\\fedcba9876543210.partial-" + std::to_wstring(GetCurrentProcessId() + 0);
    const std::wstring stale = product + L"\\0123456789abcdef.stale-1";
    ASSERT_TRUE(write_file(dead + L"\\files\\main.dll", "half"));
    ASSERT_TRUE(write_file(stale + L"\\files\\main.dll", "old"));
    const std::vector<BundleEntry> first = application(1);
    expect_files(run(first), first);
    EXPECT_FALSE(exists(dead));
    EXPECT_FALSE(exists(stale));
    // This process's own pid stands for a start still writing its copy.
    ASSERT_TRUE(write_file(live + L"\\files\\main.dll", "busy"));
    run(first);
    EXPECT_TRUE(exists(live));
}

// A store of another version as its first start leaves it.
void plant_store(const std::wstring& store) {
    ASSERT_TRUE(write_file(store + L"\\files\\main.dll", "old"));
    ASSERT_TRUE(write_file(store + L"\\manifest.bin", "old manifest"));
}

// The removal as later starts make it, until one finds nothing more to do:
// each start has a time budget, which a loaded machine may use up early.
void remove_old_versions_until_settled(const std::wstring& product) {
    std::vector<std::wstring> before;
    for (int start = 0; start < 8 && names_in(product) != before; ++start) {
        before = names_in(product);
        remove_old_store_versions();
    }
}

TEST_F(WarmStore, OtherVersionsStoresGoOnceNoRunHoldsTheirLock) {
    const std::wstring product = g_root + L"\\Warm Company\\Warm_ Product_";
    const std::wstring other_product = g_root + L"\\Warm Company\\Other Product\\0123456789abcdef";
    plant_store(product + L"\\0123456789abcdef");  // its runs ended, the lock is free: goes
    ASSERT_TRUE(write_file(product + L"\\0123456789abcdef.lock", ""));
    plant_store(product + L"\\1111111111111111");  // no lock file at all: goes
    ASSERT_TRUE(write_file(product + L"\\2222222222222222.lock", ""));  // a lock without its store: goes
    plant_store(product + L"\\3333333333333333");  // a run holds its lock: stays
    plant_store(product + L"\\ABCDEF0123456789");  // not a name the launcher gives: stays
    plant_store(product + L"\\0123456789abcde");
    plant_store(product + L"\\0123456789abcdef0");
    ASSERT_TRUE(write_file(product + L"\\4444444444444444", "a file, not a store"));
    plant_store(other_product);  // another product's: stays

    const std::vector<BundleEntry> first = application(1);
    expect_files(run(first), first);
    const HANDLE held = hold_store_lock((product + L"\\3333333333333333").c_str());
    ASSERT_NE(held, nullptr);
    remove_old_versions_until_settled(product);
    EXPECT_EQ(names_in(product),
              (std::vector<std::wstring>{L"0123456789abcde", L"0123456789abcdef0", L"3333333333333333",
                                         L"3333333333333333.lock", L"4444444444444444", L"ABCDEF0123456789",
                                         L"fedcba9876543210", L"fedcba9876543210.lock"}));
    EXPECT_EQ(read_tree(product + L"\\3333333333333333").size(), 2u);
    EXPECT_EQ(read_whole_file(other_product + L"\\files\\main.dll"), "old");
    expect_files(store_ + L"\\files", first);

    // Once that run has ended, a later start takes its store too.
    CloseHandle(held);
    remove_old_versions_until_settled(product);
    EXPECT_FALSE(exists(product + L"\\3333333333333333"));
    EXPECT_FALSE(exists(product + L"\\3333333333333333.lock"));
    expect_files(store_ + L"\\files", first);
    EXPECT_TRUE(is_file(store_ + L".lock"));
}

TEST_F(WarmStore, OneStartRemovesAFewOldStoresAtMost) {
    const std::wstring product = g_root + L"\\Warm Company\\Warm_ Product_";
    run(application(1));
    const int planted = kMostOldStoresPerStart + 2;
    for (int i = 0; i < planted; ++i) plant_store(product + L"\\" + std::wstring(16, L"0123456789"[i]));
    remove_old_store_versions();
    // The own store and its lock, and what was left for later starts.
    EXPECT_GE(names_in(product).size(), 2u + (planted - kMostOldStoresPerStart));
    remove_old_versions_until_settled(product);
    EXPECT_EQ(names_in(product), (std::vector<std::wstring>{L"fedcba9876543210", L"fedcba9876543210.lock"}));
}

TEST_F(WarmStore, WhileAnotherVersionRemovesTheStoreARunUnpacksAsUsual) {
    const std::vector<BundleEntry> first = application(1);
    run(first);
    end_held_run();
    // Claimed as a start of another version claims it before the removal.
    const HANDLE claim = CreateFileW((store_ + L".lock").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(claim, INVALID_HANDLE_VALUE);
    const std::vector<BundleEntry> current = application(30);
    const std::wstring folder = run(current);
    CloseHandle(claim);
    expect_files(folder, current);
    EXPECT_EQ(facts_of(folder + L"\\main.dll").links, 1u);
    EXPECT_EQ(g_state.store_lock, nullptr);
    expect_files(store_ + L"\\files", first);
}

// In place: no run folder; the first start builds the store, a later one
// uses it as it stands (the later bundle's other bytes are not decoded).
TEST_F(WarmStore, InPlaceStartsBuildAndThenUseTheStore) {
    const std::vector<BundleEntry> first = application(1);
    for (const uint32_t seed : {1u, 60u}) {
        SCOPED_TRACE(seed);
        g_state.created_dir_count = 0;
        g_state.main_library_path[0] = L'\0';
        bundles_.push_back(make_bundle(application(seed)));
        start_decoding(bundles_.back());
        end_held_run();
        ApplicationEntry entry = {};
        ASSERT_TRUE(open_store_in_place(WarmStartMode::On, entry));
        EXPECT_EQ(std::wstring(entry.files_folder), store_ + L"\\files");
        EXPECT_EQ(std::wstring(entry.main_path), store_ + L"\\files\\main.dll");
        EXPECT_NE(g_state.store_lock, nullptr);
    }
    expect_files(store_ + L"\\files", first);
}

// A warm run killed under its application leaves a folder of links into
// the store and a lock nobody holds; the next start's sweep removes both,
// with nothing but what the store's lists grant, and the store stays whole.
TEST_F(WarmStore, AKilledWarmRunsFolderOfLinksIsSweptAndTheStoreKept) {
    const std::vector<BundleEntry> first = application(1);
    run(first);  // writes the store
    end_held_run();
    const DWORD names_before = facts_of(store_ + L"\\files\\main.dll").links;
    const std::wstring holding = scratch_.path() + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(holding.c_str(), nullptr));
    const std::wstring killed = holding + L"\\onefile_5_6";
    g_state.created_dir_count = 0;
    g_state.main_library_path[0] = L'\0';
    wcscpy(g_state.unpack_dir, killed.c_str());
    bundles_.push_back(make_bundle(first));
    start_decoding(bundles_.back());
    name_first_entry();
    claim_run_folder();
    ASSERT_EQ(fill_run_folder_from_store(WarmStartMode::On), RunFolderFill::Linked);
    EXPECT_EQ(facts_of(killed + L"\\main.dll").links, names_before + 1);
    // Killed: its handles close with its process, its files stay.
    CloseHandle(g_state.run_lock);
    g_state.run_lock = nullptr;
    end_held_run();
    g_state.run_folder_fill = RunFolderFill::None;

    // The next start, with a folder and a lock of its own.
    const std::wstring own = holding + L"\\onefile_1_1";
    wcscpy(g_state.unpack_dir, own.c_str());
    hold_run_lock();
    ASSERT_NE(g_state.run_lock, nullptr);
    wchar_t expanded[kUnpackDirCapacity];
    expand_run_folder_template(expanded, L"{TEMP}\\onefile_{PID}_{TIME}", kUnpackDirCapacity,
                               g_state.run_folder_pattern, kRunFolderPatternCapacity);
    ASSERT_NE(g_state.run_folder_pattern[0], L'\0');
    sweep_stale_runs();
    EXPECT_FALSE(exists(killed));
    EXPECT_FALSE(exists(killed + L".lock"));
    expect_files(store_ + L"\\files", first);
    EXPECT_EQ(facts_of(store_ + L"\\files\\main.dll").links, names_before);
    CloseHandle(g_state.run_lock);
    g_state.run_lock = nullptr;
}

TEST_F(WarmStore, LinksWithStoreNamesAreRemovedAsLinksTheirTargetsUntouched) {
    // The build left links with this bundle's store name and an older one's
    // in a product folder, each pointing at a folder with files: Wine cannot
    // make them.
    const std::wstring self = self_path();
    const std::wstring fixture = self.substr(0, self.rfind(L'\\')) + L"\\warm_link_fixture";
    g_root = fixture + L"\\root";
    const std::wstring product = g_root + L"\\Warm Company\\Warm_ Product_";
    for (const wchar_t* name : {L"fedcba9876543210", L"0123456789abcdef"}) {
        const DWORD attributes = GetFileAttributesW((product + L"\\" + name).c_str());
        ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            << "the build left no link fixture at " << narrow(product + L"\\" + name);
    }
    const FileTree own_target = read_tree(fixture + L"\\outside_own");
    const FileTree old_target = read_tree(fixture + L"\\outside_old");
    ASSERT_FALSE(own_target.empty());

    // This version's store name refused and freed, the older one's removed.
    const std::vector<BundleEntry> first = application(1);
    expect_files(run(first), first);
    remove_old_versions_until_settled(product);
    EXPECT_EQ(read_tree(fixture + L"\\outside_own"), own_target) << "the store's replacement went through the link";
    EXPECT_EQ(read_tree(fixture + L"\\outside_old"), old_target) << "the removal went through the link";
    // Wine cannot remove a host link at all: there the links stay (and the
    // old one's lock, for a later start to try again), and the run unpacks
    // without the store.
    for (const std::wstring& name : names_in(product)) {
        SCOPED_TRACE(narrow(name));
        const bool link_left = exists(product + L"\\fedcba9876543210") || exists(product + L"\\0123456789abcdef");
        EXPECT_TRUE(name == L"fedcba9876543210" || name == L"fedcba9876543210.lock" ||
                    (link_left && (name == L"0123456789abcdef" || name == L"0123456789abcdef.lock")));
    }
}

// The access list the store's files are created with. (Wine keeps no access
// list of its own on files: it answers with one made from the Unix mode, so
// the list is read from the attributes handed to CreateFileW.)
TEST(WarmStoreFiles, AreCreatedGrantingNoWriting) {
    SECURITY_ATTRIBUTES* attributes = read_only_file_attributes();
    ASSERT_NE(attributes, nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    ACL* acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl != nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);  // nothing inherited from the folder
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID owner_rights = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, 4, 0, 0, 0, 0, 0, 0, 0, &owner_rights));
    bool names_owner_rights = false;
    ASSERT_EQ(acl->AceCount, 2);  // the user and the owner rights (no AppContainer here)
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | WRITE_DAC | WRITE_OWNER |
                               GENERIC_WRITE | GENERIC_ALL),
                  0u);
        EXPECT_NE(ace->Mask & FILE_READ_DATA, 0u);
        EXPECT_NE(ace->Mask & DELETE, 0u);  // a run's link must be removable
        if (EqualSid(&ace->SidStart, owner_rights)) names_owner_rights = true;
    }
    // Without it the owner could grant itself the right to write.
    EXPECT_TRUE(names_owner_rights);
    FreeSid(owner_rights);
}

}  // namespace

// verify_in_place <root> <mode: on|verify>: an in-place start with its
// store below <root>, in the mode given. Then what others can do to the main
// entry the run would load: writes to <root>\report.txt
// "loader=<0|1> write=<0|1> delete=<0|1> move=<0|1>" (1 where it succeeded),
// and "main=bundle" or "main=other" for the bytes that entry holds.
ONEFILE_TEST_ROLE(verify_in_place) {
    if (argc < 2) return 3;
    g_root = argv[0];
    g_store_root_query = scratch_store_root;
    const bool verify = std::wstring(argv[1]) == L"verify";
    const std::string bundle = make_bundle(application(1));
    start_decoding(bundle);
    ApplicationEntry entry = {};
    if (!open_store_in_place(verify ? WarmStartMode::Verify : WarmStartMode::On, entry)) return 4;
    const std::wstring main = entry.main_path;
    const auto opens = [&](DWORD access, DWORD sharing) {
        const HANDLE file = CreateFileW(main.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return L'0';
        CloseHandle(file);
        return L'1';
    };
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The loader's own open shares reading and deletion.
    std::wstring line = L"loader=";
    line += opens(GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    line += L" write=";
    line += opens(FILE_WRITE_DATA, all);
    line += L" delete=";
    line += opens(DELETE, all);
    line += L" move=";
    const std::wstring aside = main + L".aside";
    const bool moved = MoveFileW(main.c_str(), aside.c_str()) != FALSE;
    if (moved) MoveFileW(aside.c_str(), main.c_str());
    line += moved ? L'1' : L'0';
    line += read_whole_file(main) == application(1)[0].content ? L"\nmain=bundle\n" : L"\nmain=other\n";
    write_file(g_root + L"\\report.txt", narrow(line));
    return 0;
}

// Verify in place keeps every file it checked open, sharing reading alone,
// until the process ends: what was hashed cannot be written, deleted or
// moved aside before it is loaded, while the loader, which shares reading,
// still opens it. Without verify nothing is held. (Outside the access model:
// the write and delete probes stand for whoever Windows would let try.)
TEST(WarmStoreVerifyInPlace, HoldsWhatItCheckedUntilTheProcessEnds) {
    const struct {
        const wchar_t* mode;
        const char* expected;
    } rows[] = {
        {L"verify", "loader=1 write=0 delete=0 move=0\nmain=bundle\n"},
        {L"on", "loader=1 write=1 delete=1 move=1\nmain=bundle\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.mode));
        ScratchFolder scratch(L"verify_in_place");
        const std::wstring root = scratch.path() + L"\\root";
        // The first start builds the store, the second finds it standing.
        for (int start = 0; start < 2; ++start) {
            const ProcessResult run = run_self_role(L"verify_in_place", {root, row.mode});
            ASSERT_EQ(run.exit_code, 0u) << run.err;
            EXPECT_EQ(read_whole_file(root + L"\\report.txt"), row.expected) << "start " << start;
        }
    }
}

// A published store's folders, as the model of Windows' check judges the
// sealed list for this user, who owns them: they can be listed, passed
// through and deleted with what they hold, but nothing can be added to
// them and their list cannot be changed, by the owner either. A file in
// one (its own list grants deleting) can still go with the folder.
TEST(WarmStoreFolders, TheSealedListRefusesNewFilesToTheOwnerToo) {
    using namespace access_model;
    SECURITY_ATTRIBUTES* attributes = sealed_folder_attributes();
    ASSERT_NE(attributes, nullptr);
    const Token token = process_token(false);
    Security sealed = security_from_descriptor(attributes->lpSecurityDescriptor);
    sealed.owner = token.user;
    Security file = security_from_descriptor(read_only_file_attributes()->lpSecurityDescriptor);
    file.owner = token.user;
    const struct {
        const char* what;
        const Security* object;
        ACCESS_MASK desired;
        bool granted;
    } rows[] = {
        {"add a file", &sealed, FILE_ADD_FILE, false},
        {"add a folder", &sealed, FILE_ADD_SUBDIRECTORY, false},
        {"change the list", &sealed, WRITE_DAC, false},
        {"take ownership", &sealed, WRITE_OWNER, false},
        {"change its attributes", &sealed, FILE_WRITE_ATTRIBUTES, false},
        {"list and pass through", &sealed, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, true},
        {"read the list", &sealed, READ_CONTROL, true},
        {"delete it", &sealed, DELETE, true},
        {"delete a file in it", &file, DELETE | FILE_READ_ATTRIBUTES, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(access_granted(token, *row.object, row.desired, &sealed), row.granted);
    }
}

namespace {
std::vector<std::wstring> g_sealed_folders;
bool record_sealed_folder(HANDLE folder) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(folder, path, MAX_PATH * 4, 0);
    g_sealed_folders.push_back(length > 0 && length < MAX_PATH * 4 ? path : L"?");
    return true;
}
}  // namespace

// Every folder of a new store is sealed once, while the store still has its
// temporary name: once published, nothing can be added to it. A later start
// that finds the store whole seals nothing.
TEST_F(WarmStore, EveryFolderOfANewStoreIsSealedBeforeItIsPublished) {
    g_sealed_folders.clear();
    g_seal_store_folder = record_sealed_folder;
    const std::vector<BundleEntry> first = application(1);
    run(first);
    std::vector<std::wstring> below_partial;
    for (const std::wstring& folder : g_sealed_folders) {
        const size_t mark = folder.find(L"fedcba9876543210.partial-");
        ASSERT_NE(mark, std::wstring::npos) << narrow(folder) << " was sealed outside the store being written";
        const size_t below = folder.find(L'\\', mark);
        below_partial.push_back(below == std::wstring::npos ? L"" : folder.substr(below));
    }
    std::sort(below_partial.begin(), below_partial.end());
    EXPECT_EQ(below_partial, (std::vector<std::wstring>{L"", L"\\files", L"\\files\\data", L"\\files\\data\\deeper"}));
    g_sealed_folders.clear();
    expect_files(run(application(2)), first);
    EXPECT_TRUE(g_sealed_folders.empty());
    g_seal_store_folder = nullptr;
}
