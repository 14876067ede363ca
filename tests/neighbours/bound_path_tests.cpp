// A junction above what a run holds, re-pointed once the run has checked and
// held it: the run folder's holding folder, and the folder above the store
// (in place, and for a warm start's links). Under Wine a host symbolic link
// stands in for the junction (GetFinalPathNameByHandleW resolves it, no
// attribute shows it); a Windows program cannot change one, so the host's
// link swapper re-points it on the test's request (bind_fixture.cmake).
// Each run is the launcher's own code in a role of its own, and whatever it
// writes, links or would load after the swap must come from what it held,
// never from the decoy the link leads to afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/state.h"
#include "lifetime/run_folder.h"
#include "payload/payload.h"
#include "store/warm_store.h"
#include "tests/support/app_text.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "unpack/extract.h"

namespace {

// A role's exit code when the host never re-pointed the link.
constexpr int kNoSwap = 6;

std::vector<BundleEntry> application() {
    return {{L"main.dll", pattern_bytes(4000, 11)}, {L"data\\file.bin", pattern_bytes(6000, 12)}};
}

FileTree application_tree() {
    FileTree tree;
    for (const BundleEntry& entry : application()) tree[entry.name] = entry.content;
    return tree;
}

// The fixture folder the build's link fixture made beside the test program.
std::wstring fixture_folder() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring path = exe;
    return path.substr(0, path.rfind(L'\\')) + L"\\bind";
}

// Asks the host to point <fixture>\<link> at <fixture>\decoy, and waits
// until it has.
bool repoint_to_decoy(const std::wstring& link) {
    const std::wstring done = link + L".swapped";
    if (!write_file(link + L".swap", "decoy")) return false;
    for (int waited = 0; waited < 200; ++waited) {
        if (exists(done)) return DeleteFileW(done.c_str()) != FALSE;
        Sleep(50);
    }
    return false;
}

// A parent run's start: the bundle read from memory, the decoder started.
void start_run(const std::wstring& run_folder) {
    static const std::string bundle = make_bundle(application());
    g_state.created_dir_count = 0;
    g_state.main_library_path[0] = L'\0';
    g_state.run_folder_fill = RunFolderFill::None;
    wcscpy(g_state.unpack_dir, run_folder.c_str());
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}

// The store's root below `root`, for this process.
std::wstring g_store_root;
void use_store_root(const std::wstring& root) {
    g_store_root = root;
    g_store_root_query = [](wchar_t* out, size_t capacity) {
        if (g_store_root.size() + 1 > capacity) return false;
        wcscpy(out, g_store_root.c_str());
        return true;
    };
}

void say(const std::wstring& line) { write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line + L"\n"); }

// What stands below a folder, by name alone (the bytes would fill a report).
std::vector<std::string> names_below(const std::wstring& folder) {
    std::vector<std::string> names;
    for (const auto& file : read_tree(folder)) names.push_back(narrow(file.first));
    return names;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string whole_file_or_nothing(const wchar_t* path) { return exists(path) ? read_whole_file(path) : std::string(); }

}  // namespace

// bound_run <fixture>: a parent claims <fixture>\above_run\run, the link
// above it is re-pointed, then the files are written. Prints the folder and
// the main library as the run names them afterwards.
ONEFILE_TEST_ROLE(bound_run) {
    if (argc < 1) return 3;
    const std::wstring fixture = argv[0];
    start_run(fixture + L"\\above_run\\run");
    name_first_entry();
    claim_run_folder();
    if (!repoint_to_decoy(fixture + L"\\above_run")) return kNoSwap;
    write_run_folder();
    say(g_state.unpack_dir);
    say(g_state.main_library_path);
    return 0;
}

// bound_in_place <fixture>: an in-place run builds its store below
// <fixture>\above_in_place\root, the link is re-pointed, and the run names
// what it would load: the main entry and the folder of files, and whether
// the main entry's bytes are the bundle's.
ONEFILE_TEST_ROLE(bound_in_place) {
    if (argc < 1) return 3;
    const std::wstring fixture = argv[0];
    use_store_root(fixture + L"\\above_in_place\\root");
    start_run(L"");
    ApplicationEntry entry = {};
    if (!open_store_in_place(WarmStartMode::On, entry)) return 4;
    if (!repoint_to_decoy(fixture + L"\\above_in_place")) return kNoSwap;
    say(entry.main_path);
    say(entry.files_folder);
    say(whole_file_or_nothing(entry.main_path) == application()[0].content ? L"main=bundle" : L"main=other");
    return 0;
}

namespace {
std::wstring g_warm_link;
bool g_warm_swapped = false;
// The link above the store re-pointed at the first hard link, after the
// store was checked.
bool link_after_swap(const wchar_t* link, const wchar_t* existing) {
    if (!g_warm_swapped && !(g_warm_swapped = repoint_to_decoy(g_warm_link))) return false;
    return CreateHardLinkW(link, existing, nullptr) != FALSE;
}
}  // namespace

// bound_warm <fixture> <run folder>: a warm start with its store below
// <fixture>\above_warm\root, the link re-pointed just before the first hard
// link. Prints "store" when the run folder was filled from the store.
ONEFILE_TEST_ROLE(bound_warm) {
    if (argc < 2) return 3;
    const std::wstring fixture = argv[0];
    use_store_root(fixture + L"\\above_warm\\root");
    g_warm_link = fixture + L"\\above_warm";
    g_create_hard_link = link_after_swap;
    start_run(argv[1]);
    name_first_entry();
    claim_run_folder();
    const bool linked = fill_run_folder_from_store(WarmStartMode::On) == RunFolderFill::Linked;
    if (!g_warm_swapped) return kNoSwap;
    if (!linked) write_run_folder();
    say(linked ? L"store" : L"decoded");
    return 0;
}

TEST(BoundPaths, ARunFolderIsWrittenWhereItWasHeldAfterTheLinkAboveIsRepointed) {
    const std::wstring fixture = fixture_folder();
    const ProcessResult run = run_self_role(L"bound_run", {fixture});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_TRUE(read_tree(fixture + L"\\held_run\\run") == application_tree());
    EXPECT_EQ(names_below(fixture + L"\\decoy"), std::vector<std::string>{}) << "files went where the link leads now";
    // The run names its folder by where it was held, the link resolved.
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_NE(lines[0].find("\\held_run\\run"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], lines[0] + "\\main.dll");
}

TEST(BoundPaths, AStoreIsLoadedAndLinkedFromWhereItWasHeldAfterTheLinkAboveIsRepointed) {
    const std::wstring fixture = fixture_folder();
    {
        SCOPED_TRACE("in place");
        const ProcessResult run = run_self_role(L"bound_in_place", {fixture});
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        const std::vector<std::string> lines = split_lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_NE(lines[0].find("\\held_in_place\\root\\"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\\held_in_place\\root\\"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "main=bundle");
    }
    {
        SCOPED_TRACE("warm start's links");
        ScratchFolder scratch(L"bound_warm");
        const std::wstring run_folder = scratch.path() + L"\\run";
        const ProcessResult run = run_self_role(L"bound_warm", {fixture, run_folder});
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.out, "store\n") << "the links were not made from the store that was checked";
        EXPECT_TRUE(read_tree(run_folder) == application_tree());
    }
    EXPECT_EQ(names_below(fixture + L"\\decoy"), std::vector<std::string>{}) << "something was made where the links lead now";
}
