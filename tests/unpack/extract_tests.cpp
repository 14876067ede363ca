// File extraction from bundles made here: what lands on disk, what the child
// learns, and how a run ends when a file cannot be written or a name points
// elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "tests/unpack/unpack_test_support.h"
#include "unpack/extract.h"
#include "unpack/path_template.h"

namespace {

// Unpacks bundles built from entry lists and compares the folder on disk, g_state and process
// output with what went in. Extraction works inside the test process and reads g_state directly,
// while ExtractionRun passes a bundle file to the "unpack" role in a separate process, because its
// runs exit or abort. Both routes reset g_state first, then start decoding, then call
// unpack_entries, which picks the parent or child steps. The last test expands the directory
// template in a role as well and unpacks a real application folder.
constexpr uint32_t kAbortStatus = 0xC0000409;
const std::string kDecodeMessage = "Error, couldn't decode attached data.\r\n";

// The unpack as a run does it: a parent names the first entry and writes
// every file (into a folder the test made, or made by the directory climb),
// a child reads only the first name.
void unpack_entries(RunMode mode) {
    // The child branch returns before write_run_folder, so such a run touches no disk and leaves
    // the decoder open after the first name.
    if (mode == RunMode::Child) {
        find_main_library();
        return;
    }
    name_first_entry();
    write_run_folder();
}

// g_state is shared by the tests of the process, so leftovers must go before each unpack. A stale
// created_dir_count would let remembered directories count as made without a call. The decoder is
// not reset here; whoever started it has to end it.
void reset_unpack_state(const std::wstring& unpack_dir) {
    g_state.created_dir_count = 0;
    g_state.main_library_path[0] = L'\0';
    g_state.entry_name[0] = L'\0';
    g_state.entry_path[0] = L'\0';
    // The copy checks no length, so callers pass a directory that fits unpack_dir including its
    // terminator.
    wcscpy(g_state.unpack_dir, unpack_dir.c_str());
}

// For runs that return to the caller. Anything that ends the process belongs in ExtractionRun, as
// it would take the test program down too.
class Extraction : public testing::Test {
protected:
    void SetUp() override {
        // U is named but not created, so a test can tell whether the unpack made it.
        unpack_ = scratch_.path() + L"\\U";
        reset_unpack_state(unpack_);
    }
    void TearDown() override {
        // A parent run has already ended decoding and left a null decoder, so the check keeps it
        // from being ended twice.
        if (g_state.decoder != nullptr) payload_end_decoding();  // left by a child run
    }
    void unpack(const std::vector<BundleEntry>& entries, RunMode mode) {
        // The bytes live in a member because a child run leaves the decoder open, and a test may
        // read on from it after this call.
        bundle_ = make_bundle(entries);
        start_decoding(bundle_);
        unpack_entries(mode);
    }

    ScratchFolder scratch_;
    std::wstring unpack_;
    std::string bundle_;
};

// The sizes 32768, 32769 and 65536 sit on and just past multiples of 32768, where a copy in blocks
// could lose or repeat bytes. The empty entry shows that a file is created even when there is
// nothing to write.
TEST_F(Extraction, EveryFileLandsWithItsExactBytes) {
    const std::vector<BundleEntry> entries = {
        {L"main.dll", pattern_bytes(7446, 1)},
        {L"empty.txt", ""},
        {L"chunks\\exact.bin", pattern_bytes(32768, 2)},
        {L"chunks\\one_more.bin", pattern_bytes(32769, 3)},
        {L"chunks\\two.bin", pattern_bytes(65536, 4)},
        {L"big\\nested\\deeper\\large.bin", pattern_bytes(3 * 1024 * 1024 + 7, 5)},
        {L"d\u00E9j\u00E0\\\u4E2D.txt", "wide names"},
        {L"chunks/forward.txt", "Windows reads a forward slash as a separator too"},
    };
    // With U missing at the start, the run has to create it and every folder below it.
    ASSERT_FALSE(is_directory(unpack_));
    unpack(entries, RunMode::Parent);

    std::vector<std::wstring> expected_names;
    for (const BundleEntry& entry : entries) {
        std::wstring name = entry.name;
        // The listing of the disk uses backslashes, so "chunks/forward.txt" is expected as
        // "chunks\forward.txt".
        std::replace(name.begin(), name.end(), L'/', L'\\');
        SCOPED_TRACE(narrow(name));
        const std::string bytes = read_whole_file(unpack_ + L"\\" + name);
        EXPECT_EQ(bytes.size(), entry.content.size());
        // A plain truth check, since printing two strings of over 3 MiB on failure would bury the
        // message.
        EXPECT_TRUE(bytes == entry.content);
        expected_names.push_back(name);
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(files_below(unpack_), expected_names);

    EXPECT_EQ(std::wstring(g_state.main_library_path), unpack_ + L"\\main.dll");
    // The joined path keeps the slash exactly as the entry has it; no separator is rewritten on
    // the way to the file system.
    EXPECT_EQ(std::wstring(g_state.entry_path), unpack_ + L"\\chunks/forward.txt");
    EXPECT_EQ(g_state.entry_name[0], L'\0');  // the end-of-list record
    EXPECT_EQ(g_state.decoder, nullptr);      // decoding ended
    EXPECT_EQ(g_state.output_window.dst, nullptr);
}

TEST_F(Extraction, LaterDuplicateWinsAndExistingFilesAreTruncated) {
    ASSERT_TRUE(CreateDirectoryW(unpack_.c_str(), nullptr));
    // An entry without content must still open and truncate its file, or these 100 bytes would
    // survive.
    write_file(unpack_ + L"\\emptied.txt", std::string(100, 'x'));
    // If the file were opened without truncation, the ten new bytes would be followed by 39990 old
    // ones.
    write_file(unpack_ + L"\\shorter.txt", std::string(40000, 'x'));
    unpack({{L"main.dll", "library"},
            {L"dup.txt", "the first and longer contents"},
            {L"emptied.txt", ""},
            {L"shorter.txt", "ten bytes!"},
            {L"dup.txt", "second"}},
           RunMode::Parent);
    // The second entry overwrites the first from the start; without truncation the text would read
    // "secondrst and longer contents".
    EXPECT_EQ(read_whole_file(unpack_ + L"\\dup.txt"), "second");
    EXPECT_EQ(read_whole_file(unpack_ + L"\\emptied.txt"), "");
    EXPECT_EQ(read_whole_file(unpack_ + L"\\shorter.txt"), "ten bytes!");
}

TEST_F(Extraction, ChildReadsOnlyTheFirstName) {
    unpack({{L"lib\\main.dll", std::string(100, 'm')}, {L"other.txt", "other"}}, RunMode::Child);
    EXPECT_EQ(std::wstring(g_state.main_library_path), unpack_ + L"\\lib\\main.dll");
    EXPECT_FALSE(is_directory(unpack_));
    EXPECT_EQ(g_state.created_dir_count, 0);  // not even the list was started
    // The decoder stays, positioned at the first entry's size.
    ASSERT_NE(g_state.decoder, nullptr);
    uint8_t size[8];
    payload_read(size, sizeof size);
    // The size is 64 bits with the low byte first, so 100 fills the first byte and the other seven
    // are 0. Finding it here also shows that the name was consumed exactly, terminator included.
    EXPECT_EQ(size[0], 100);
    EXPECT_EQ(std::count(size + 1, size + 8, 0), 7);
}

// The first read already meets the end of the list, so there is no entry to stay positioned at and
// decoding ends, unlike the test above.
TEST_F(Extraction, ChildWithoutEntriesFindsNoLibraryAndEndsDecoding) {
    unpack({}, RunMode::Child);
    EXPECT_EQ(g_state.main_library_path[0], L'\0');
    EXPECT_EQ(g_state.decoder, nullptr);
}

TEST_F(Extraction, EntryPathAddsOneBackslashWhateverTheDirectoryEndsWith) {
    const struct {
        std::wstring unpack_dir;
        std::wstring expected;
    } cases[] = {
        {L"C:\\some\\dir\\", L"C:\\some\\dir\\\\main.dll"},
        {L"", L"\\main.dll"},
        {std::wstring(1014, L'd'), std::wstring(1014, L'd') + L"\\main.dll"},  // 1023 units: fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.unpack_dir));
        reset_unpack_state(c.unpack_dir);
        unpack({{L"main.dll", "m"}}, RunMode::Child);
        EXPECT_EQ(std::wstring(g_state.main_library_path), c.expected);
        // Each round leaves its decoder open, and the next round replaces bundle_, so decoding has
        // to end first.
        payload_end_decoding();
    }
}

}  // namespace

// argv: bundle file, unpack_dir, "parent" or "child".
ONEFILE_TEST_ROLE(unpack) {
    // Static, so the bytes last as long as the process, which a child run leaves with its decoder
    // still open.
    static std::string bundle;
    bundle = read_whole_file(argv[0]);
    reset_unpack_state(argv[1]);
    start_decoding(bundle);
    // Any third argument other than "child" means a parent run.
    unpack_entries(wcscmp(argv[2], L"child") == 0 ? RunMode::Child : RunMode::Parent);
    // Reached when the unpack returns; a refused name or a failed open ends the process earlier
    // with code 2.
    return 0;
}

namespace {

// Runs the unpack in a process of its own, for the runs that end the process.
class ExtractionRun : public testing::Test {
protected:
    void SetUp() override { unpack_ = scratch_.path() + L"\\U"; }
    ProcessResult run(const std::vector<BundleEntry>& entries, const std::wstring& unpack_dir,
                      const wchar_t* mode = L"parent") {
        const std::wstring bundle_file = bundles_.path() + L"\\bundle.bin";
        write_file(bundle_file, make_bundle(entries));
        return run_self_role(L"unpack", {bundle_file, unpack_dir, mode});
    }

    ScratchFolder scratch_;
    // The bundle file gets a folder of its own, so a listing of scratch_ shows nothing but what
    // the unpack made.
    ScratchFolder bundles_;
    std::wstring unpack_;
};

TEST_F(ExtractionRun, FileHeldOpenWithoutWriteSharingEndsTheRunAndKeepsEarlierFiles) {
    ASSERT_TRUE(CreateDirectoryW(unpack_.c_str(), nullptr));
    const std::wstring locked = unpack_ + L"\\locked.txt";
    write_file(locked, "held");
    // Sharing for reading alone makes any open for writing fail while this handle lives, in the
    // other process too.
    const HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string first = pattern_bytes(40000, 9);
    // The locked file stands between two others: the entry before it must be complete on disk and
    // the one after it must not exist.
    const ProcessResult result =
        run({{L"main.dll", "library"}, {L"sub\\first.bin", first}, {L"locked.txt", "new"}, {L"after.txt", "a"}},
            unpack_);
    // Released before the checks, so nothing holds the file when it is read back and the scratch
    // folder is removed.
    CloseHandle(holder);
    EXPECT_EQ(result.exit_code, 2u);
    // A failed open reports on stderr, whereas a refused name reports on stdout.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, failed to open '" + narrow(locked) + "' for writing.\r\n");
    EXPECT_EQ(read_whole_file(unpack_ + L"\\main.dll"), "library");
    EXPECT_TRUE(read_whole_file(unpack_ + L"\\sub\\first.bin") == first);
    EXPECT_EQ(read_whole_file(locked), "held");
    EXPECT_FALSE(is_file(unpack_ + L"\\after.txt"));
}

TEST_F(ExtractionRun, PlainFileWhereADirectoryIsNeededFailsTheOpen) {
    ASSERT_TRUE(CreateDirectoryW(unpack_.c_str(), nullptr));
    // The directory step takes an existing plain file as there, so the failure appears when
    // x\inner.txt is opened.
    write_file(unpack_ + L"\\x", "a file, not a folder");
    const ProcessResult result = run({{L"main.dll", "library"}, {L"x\\inner.txt", "i"}}, unpack_);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, "Error, failed to open '" + narrow(unpack_ + L"\\x\\inner.txt") + "' for writing.\r\n");
    EXPECT_EQ(read_whole_file(unpack_ + L"\\x"), "a file, not a folder");
}

TEST_F(ExtractionRun, EscapingNameIsRefusedBeforeAnythingOfItIsCreated) {
    // A name that got through would land beside U, inside the scratch folder.
    const wchar_t* names[] = {L"..\\escaped.txt", L"sub\\..\\..\\escaped.txt", L"sub/../../escaped.txt",
                              L"\\escaped.txt", L"C:escaped.txt", L"sub\\\\escaped.txt"};
    // As an example, "sub\..\..\escaped.txt" goes from U into sub, back to U and then up to the
    // scratch folder.
    for (const wchar_t* name : names) {
        SCOPED_TRACE(narrow(name));
        const ProcessResult result =
            run({{L"main.dll", "library"}, {L"sub\\ok.txt", "ok"}, {name, "escaped"}, {L"after.txt", "a"}}, unpack_);
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, kDecodeMessage);
        EXPECT_EQ(result.err, "");
        // The two entries before the bad name stay, and after.txt behind it is not reached.
        EXPECT_EQ(files_below(unpack_), (std::vector<std::wstring>{L"main.dll", L"sub\\ok.txt"}));
        EXPECT_EQ(names_in(scratch_.path()), std::vector<std::wstring>{L"U"});
        std::error_code ignored;
        // Each name starts without U; otherwise files left by the previous round could satisfy the
        // listing above.
        std::filesystem::remove_all(unpack_, ignored);
    }
    // The child refuses it too, rather than load a library from elsewhere.
    const ProcessResult child = run({{L"..\\main.dll", "library"}}, unpack_, L"child");
    EXPECT_EQ(child.exit_code, 2u);
    EXPECT_EQ(child.out, kDecodeMessage);
}

// Child mode is enough here, because it fills main_library_path without creating a folder of 1015
// letters.
TEST_F(ExtractionRun, FirstEntryPathLongerThan1023UnitsAborts) {
    // 1015 + "\" + "main.dll" = 1024 units: no room in main_library_path.
    const ProcessResult result = run({{L"main.dll", "m"}}, std::wstring(1015, L'd'), L"child");
    EXPECT_EQ(result.exit_code, kAbortStatus);
    EXPECT_EQ(result.out + result.err, "");
}

// The sample application's folder, built next to the tests.
std::wstring sample_folder() {
    wchar_t full[MAX_PATH];
    // Resolved against the current directory, so the role process receives an absolute path.
    GetFullPathNameW(SAMPLE_APP_DIR, MAX_PATH, full, nullptr);
    return full;
}

}  // namespace

// Names the unpack directory as a parent run does, then unpacks the sample
// application's folder (main library first) into it. Prints the directory.
ONEFILE_TEST_ROLE(unpack_sample) {
    const std::wstring folder = argv[0];
    g_state.unpack_dir[0] = L'\0';
    // Code 3 separates a failed expansion from the codes the unpack itself ends with.
    if (!expand_path_template(g_state.unpack_dir, unpack_dir_template(), kUnpackDirCapacity)) return 3;
    // The first entry becomes main_library_path, so the library is put in front and skipped when
    // the loop meets it again.
    std::vector<BundleEntry> entries = {{L"sample_app.dll", read_whole_file(folder + L"\\sample_app.dll")}};
    for (const std::wstring& name : files_below(folder)) {
        if (name != L"sample_app.dll") entries.push_back({name, read_whole_file(folder + L"\\" + name)});
    }
    static std::string bundle;
    bundle = make_bundle(entries);
    start_decoding(bundle);
    unpack_entries(RunMode::Parent);
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string text = narrow(g_state.unpack_dir);
    // Written without a line end, because the test takes the whole output as the directory.
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

namespace {

TEST(SampleApplication, ParentRunUnpacksEveryFileIntoItsOwnTemporaryFolder) {
    const std::wstring folder = sample_folder();
    const std::vector<std::wstring> names = files_below(folder);
    ASSERT_GE(names.size(), 2u) << narrow(folder);
    ASSERT_NE(std::find(names.begin(), names.end(), L"sample_app.dll"), names.end());

    ProcessOptions options;
    // An inherited marker would replace the process id or time in the directory name, and the
    // prefix below would not match.
    options.unset_env = {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START"};
    const ProcessResult result = run_self_role(L"unpack_sample", {folder}, options);
    const std::wstring unpack_dir = widen(result.out);
    const std::wstring prefix = temp_folder() + L"\\onefile_" + std::to_wstring(result.process_id) + L"_";
    // Remove what the run made, whatever the checks below find.
    struct Remove {
        std::wstring path;
        // Runs on every way out of the test, including a failed ASSERT. The path is set only when
        // the output starts with the expected prefix, so unexpected output cannot cause some other
        // folder to be deleted.
        ~Remove() {
            std::error_code ignored;
            if (path.size() > 1) std::filesystem::remove_all(path, ignored);
        }
    } remove{unpack_dir.rfind(prefix, 0) == 0 ? unpack_dir : L""};

    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    ASSERT_EQ(unpack_dir.rfind(prefix, 0), 0u) << narrow(unpack_dir);
    const std::wstring digits = unpack_dir.substr(prefix.size());
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow(digits);

    // Comparing the full lists catches surplus files as well as lost ones.
    EXPECT_EQ(files_below(unpack_dir), names);
    for (const std::wstring& name : names) {
        SCOPED_TRACE(narrow(name));
        EXPECT_TRUE(read_whole_file(unpack_dir + L"\\" + name) == read_whole_file(folder + L"\\" + name));
    }
}

}  // namespace
