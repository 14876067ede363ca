// Whole launches of launchers made with warm start: concurrent first starts,
// many concurrent warm starts, and a damaged store under the content check,
// each run in a folder of its own that is gone afterwards. The store lives
// where a user's would, under the prefix's local application-data folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

std::wstring product_store_folder(const std::wstring& product) {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return L"";
    return std::wstring(folder) + L"\\onefile\\warm-start\\Warm Probe\\" + product;
}

// The value of the first "key=value" line of `out`.
std::string value_of(const std::string& out, const std::string& key) {
    const std::string text = "\n" + out;
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

// `count` launches of `exe` at once, each asked to report.
std::vector<ProcessResult> launch_together(const std::wstring& exe, size_t count) {
    std::vector<ProcessResult> results(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ProcessOptions options;
            options.application = exe;
            results[i] = run_process(L"\"" + exe + L"\" report " + std::to_wstring(i), options);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
}

void expect_separate_clean_runs(const std::vector<ProcessResult>& results) {
    std::set<std::string> folders;
    for (const ProcessResult& run : results) {
        EXPECT_TRUE(run.started && !run.timed_out);
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        folders.insert(value_of(run.out, "module"));  // the main library, in the run's folder
        EXPECT_FALSE(has_unpack_folder_of(run.process_id)) << "left by launch " << run.process_id;
    }
    EXPECT_EQ(folders.size(), results.size());  // a folder of its own each
}

// The one store of the product: its folder and its lock, with nothing else
// beside them.
std::wstring only_store(const std::wstring& product_folder) {
    const std::vector<std::wstring> names = names_in(product_folder);
    EXPECT_EQ(names.size(), 2u);
    if (names.size() != 2) return L"";
    EXPECT_EQ(names[0].size(), 16u) << narrow(names[0]);
    EXPECT_EQ(names[1], names[0] + L".lock");
    return product_folder + L"\\" + names[0];
}

// Flips one bit of a store's file at `offset` (counted from the end when
// negative), keeping its size and last-write time: only a check of the
// contents can tell.
void change_one_byte_keeping_size_and_time(const std::wstring& target, long offset) {
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &before));
    std::string bytes = read_whole_file(target);
    ASSERT_GT(bytes.size(), 1000u);
    bytes[offset >= 0 ? offset : bytes.size() + offset] ^= 0x01;
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW(target.c_str()));
    ASSERT_TRUE(write_file(target, bytes));
    const HANDLE file = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime);
    CloseHandle(file);
}

void expect_store_holds_the_application(const std::wstring& store) {
    const std::wstring apps = test_program_folder() + L"\\apps";
    for (const wchar_t* name : {L"e2e_app.dll", L"no_entry_app.dll"}) {
        SCOPED_TRACE(narrow(name));
        const std::string bytes = read_whole_file(store + L"\\files\\" + name);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == read_whole_file(apps + L"\\" + name));
    }
}

TEST(WarmStart, ConcurrentFirstStartsPublishOneStoreAndManyWarmStartsShareIt) {
    const std::wstring exe = test_program_folder() + L"\\e2e-warm.exe";
    const std::wstring product = product_store_folder(L"E2E Warm");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);

    expect_separate_clean_runs(launch_together(exe, 2));
    const std::wstring store = only_store(product);
    expect_store_holds_the_application(store);

    expect_separate_clean_runs(launch_together(exe, 16));
    // Overlapping runs may have left names beside the store that their
    // files were loaded elsewhere; the next start removes them.
    expect_separate_clean_runs(launch_together(exe, 1));
    EXPECT_EQ(only_store(product), store);
    expect_store_holds_the_application(store);
    delete_tree_for_tests(product);
}

// A run of `exe` that holds until its `go` file exists, on a thread of its own.
struct HeldRun {
    std::wstring ready, go;
    ProcessResult result;
    std::thread thread;
};

void start_held_run(HeldRun& run, const std::wstring& exe, const std::wstring& signals, int number) {
    run.ready = signals + L"\\ready" + std::to_wstring(number);
    run.go = signals + L"\\go" + std::to_wstring(number);
    run.thread = std::thread([&run, exe] {
        ProcessOptions options;
        options.application = exe;
        // No pipes: a run started at the same moment would inherit this
        // one's, and its reader would wait for that run's end as well.
        options.capture = false;
        options.timeout_ms = 150000;
        run.result = run_process(L"\"" + exe + L"\" hold \"" + run.ready + L"\" \"" + run.go + L"\"", options);
    });
}

void wait_until_ready(const HeldRun& run) {
    for (int waited = 0; !exists(run.ready) && waited < 60000; waited += 20) Sleep(20);
    EXPECT_TRUE(exists(run.ready)) << "a held run did not start";
}

void end_held_run(HeldRun& run) {
    EXPECT_TRUE(write_file(run.go, ""));
    run.thread.join();
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_FALSE(has_unpack_folder_of(run.result.process_id)) << "left by launch " << run.result.process_id;
}

// Overlapping runs of one warm launcher load the same file through links of
// their own; the first to end cannot delete its links while another run has
// the file loaded, and must still leave nothing: its folder goes at once and
// the names it could not delete wait beside the store for a later start.
TEST(WarmStart, OverlappingRunsEachLeaveNothingWhenTheyEnd) {
    const std::wstring exe = test_program_folder() + L"\\e2e-warm.exe";
    const std::wstring product = product_store_folder(L"E2E Warm");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    expect_separate_clean_runs(launch_together(exe, 1));  // the store exists from here on
    ScratchFolder signals(L"overlap");

    for (const size_t count : {size_t{2}, size_t{8}}) {
        SCOPED_TRACE(count);
        std::vector<HeldRun> runs(count);
        for (size_t i = 0; i < count; ++i) start_held_run(runs[i], exe, signals.path(), static_cast<int>(i));
        for (HeldRun& run : runs) wait_until_ready(run);
        // The first ends while every other run still has the files loaded
        // (a pipeline's first tool ending before its last), then the rest.
        end_held_run(runs[0]);
        for (size_t i = 1; i < count; ++i) end_held_run(runs[i]);
    }
    // What was moved aside goes at the next start, now that nothing maps it.
    expect_separate_clean_runs(launch_together(exe, 1));
    only_store(product);
    delete_tree_for_tests(product);
}

TEST(WarmStart, VerifyModeRebuildsAStoreWithAChangedByte) {
    const std::wstring exe = test_program_folder() + L"\\e2e-warm-verify.exe";
    const std::wstring product = product_store_folder(L"E2E Warm Verify");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    expect_separate_clean_runs(launch_together(exe, 1));
    const std::wstring store = only_store(product);

    // One byte changed in place, the size and time kept.
    ASSERT_NO_FATAL_FAILURE(change_one_byte_keeping_size_and_time(store + L"\\files\\e2e_app.dll", 1000));

    expect_separate_clean_runs(launch_together(exe, 1));
    expect_store_holds_the_application(only_store(product));
    delete_tree_for_tests(product);
}

TEST(WarmStart, AnOlderVersionsStoreGoesOnceNoRunUsesItNotWhileOneDoes) {
    const std::wstring old_exe = test_program_folder() + L"\\e2e-warm-old.exe";
    const std::wstring new_exe = test_program_folder() + L"\\e2e-warm-new.exe";
    const std::wstring product = product_store_folder(L"E2E Warm Versions");
    const std::wstring other_product = product_store_folder(L"E2E Warm Other");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    delete_tree_for_tests(other_product);
    const std::wstring other_store = other_product + L"\\0123456789abcdef";
    ASSERT_TRUE(write_file(other_store + L"\\files\\e2e_app.dll", "another product's"));

    // The older version's store, and a run of it that goes on running.
    expect_separate_clean_runs(launch_together(old_exe, 1));
    const std::wstring old_store = only_store(product);
    ScratchFolder signals(L"versions");
    const std::wstring ready = signals.path() + L"\\ready", go = signals.path() + L"\\go";
    ProcessResult held;
    std::thread holder([&] {
        ProcessOptions options;
        options.application = old_exe;
        options.timeout_ms = 150000;
        held = run_process(L"\"" + old_exe + L"\" hold \"" + ready + L"\" \"" + go + L"\"", options);
    });
    for (int waited = 0; !exists(ready) && waited < 60000; waited += 20) Sleep(20);
    EXPECT_TRUE(exists(ready)) << "the held run did not start";

    // The newer version's first start makes its own store and leaves the
    // old one to the run that uses it.
    expect_separate_clean_runs(launch_together(new_exe, 1));
    std::vector<std::wstring> names = names_in(product);
    EXPECT_EQ(names.size(), 4u);  // two stores, two locks
    expect_store_holds_the_application(old_store);

    // Once that run is over, the next start of the newer version removes it.
    ASSERT_TRUE(write_file(go, ""));
    holder.join();
    EXPECT_EQ(held.exit_code, 0u) << held.out << held.err;
    expect_separate_clean_runs(launch_together(new_exe, 1));
    const std::wstring new_store = only_store(product);
    EXPECT_NE(new_store, old_store);
    expect_store_holds_the_application(new_store);
    EXPECT_EQ(read_whole_file(other_store + L"\\files\\e2e_app.dll"), "another product's");
    delete_tree_for_tests(product);
    delete_tree_for_tests(other_product);
}

// --- in place ------------------------------------------------------------------------------

// One launch of `exe` with `arguments`, reporting.
ProcessResult launch(const std::wstring& exe, const std::wstring& arguments, const std::wstring& argv0 = L"") {
    ProcessOptions options;
    options.application = exe;
    const std::wstring first = argv0.empty() ? L"\"" + exe + L"\"" : argv0;
    return run_process(first + L" " + arguments, options);
}

std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : narrow(text)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::wstring short_form(const std::wstring& path) {
    wchar_t buffer[32768];
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : path;
}

// A report of an application that ran in place: in the launcher's own
// process, loaded from the store, with no parent marker and no run folder.
void expect_in_place_report(const ProcessResult& run, const std::wstring& product, const std::wstring& exe) {
    EXPECT_TRUE(run.started && !run.timed_out);
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(value_of(run.out, "pid"), std::to_string(run.process_id)) << "a second process ran the application";
    const std::string module = value_of(run.out, "module");
    const std::string files = escaped(product) + "\\\\";
    EXPECT_EQ(module.compare(0, files.size(), files), 0) << module;
    const std::string tail = "\\\\files\\\\e2e_app.dll";  // as the application escapes it
    EXPECT_TRUE(module.size() > tail.size() && module.compare(module.size() - tail.size(), tail.size(), tail) == 0)
        << module;
    EXPECT_EQ(value_of(run.out, "QAVRIN_ONEFILE_PARENT"), "(unset)");
    EXPECT_EQ(value_of(run.out, "QAVRIN_ONEFILE_START"), "(unset)");
    EXPECT_EQ(value_of(run.out, "QAVRIN_ONEFILE_DIRECTORY"), escaped(short_form(folder_of(exe))));
    EXPECT_EQ(value_of(run.out, "arg0"), escaped(exe));
    EXPECT_FALSE(has_unpack_folder_of(run.process_id));
}

TEST(InPlace, FirstAndWarmStartsRunTheApplicationFromTheStoreInTheLaunchersProcess) {
    const std::wstring exe = test_program_folder() + L"\\e2e-in-place.exe";
    const std::wstring product = product_store_folder(L"E2E In Place");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    for (const char* start : {"first (builds the store)", "warm"}) {
        SCOPED_TRACE(start);
        const ProcessResult run = launch(exe, L"report \"two words\" -x=1", L"typed-name");
        expect_in_place_report(run, product, exe);
        EXPECT_EQ(value_of(run.out, "argc"), "4");
        EXPECT_EQ(value_of(run.out, "arg1"), "report");
        EXPECT_EQ(value_of(run.out, "arg2"), "two words");
        EXPECT_EQ(value_of(run.out, "arg3"), "-x=1");
        EXPECT_EQ(value_of(run.out, "QAVRIN_ORIGINAL_ARGV0"), "typed-name");
        expect_store_holds_the_application(only_store(product));
    }
    // The application's exit codes, all 32 bits, returned or ended with.
    const struct {
        const wchar_t* arguments;
        uint32_t code;
    } endings[] = {{L"exit 0x7FFFFFFF", 0x7FFFFFFFu}, {L"exit -3", 0xFFFFFFFDu}, {L"exit-process 0xC0000005", 0xC0000005u}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(narrow(ending.arguments));
        const ProcessResult run = launch(exe, ending.arguments);
        EXPECT_EQ(run.exit_code, ending.code) << run.out << run.err;
        EXPECT_FALSE(has_unpack_folder_of(run.process_id));
    }
    // A copy the application starts is a fresh launch, in place as well.
    const ProcessResult nested = launch(exe, L"nested");
    EXPECT_EQ(nested.exit_code, 40u) << nested.out << nested.err;
    const std::string inner_pid = value_of(nested.out, "pid");
    EXPECT_NE(inner_pid, std::to_string(nested.process_id));
    EXPECT_NE(nested.out.find("\npid=" + std::to_string(nested.process_id) + "\n"), std::string::npos) << nested.out;
    EXPECT_EQ(nested.out.find("QAVRIN_ONEFILE_PARENT=" + std::to_string(nested.process_id)), std::string::npos);
    only_store(product);
    delete_tree_for_tests(product);
}

TEST(InPlace, VerifyModeRebuildsAChangedStoreBeforeLoadingFromIt) {
    const std::wstring exe = test_program_folder() + L"\\e2e-in-place-verify.exe";
    const std::wstring product = product_store_folder(L"E2E In Place Verify");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    expect_in_place_report(launch(exe, L"report"), product, exe);
    // In the image's tail: a loader would not notice.
    ASSERT_NO_FATAL_FAILURE(
        change_one_byte_keeping_size_and_time(only_store(product) + L"\\files\\e2e_app.dll", -100));

    expect_in_place_report(launch(exe, L"report"), product, exe);
    expect_store_holds_the_application(only_store(product));
    delete_tree_for_tests(product);
}

TEST(InPlace, AStoreThatCannotBeUsedFallsBackToTheTwoProcessLaunch) {
    const std::wstring exe = test_program_folder() + L"\\e2e-in-place.exe";
    const std::wstring product = product_store_folder(L"E2E In Place");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    ASSERT_TRUE(write_file(product, "a file where the product's folder belongs"));
    const ProcessResult run = launch(exe, L"report");
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(value_of(run.out, "QAVRIN_ONEFILE_PARENT"), std::to_string(run.process_id));
    EXPECT_NE(value_of(run.out, "pid"), std::to_string(run.process_id));
    EXPECT_NE(value_of(run.out, "module").find("onefile_" + std::to_string(run.process_id) + "_"), std::string::npos);
    EXPECT_FALSE(has_unpack_folder_of(run.process_id));
    EXPECT_EQ(read_whole_file(product), "a file where the product's folder belongs");
    delete_tree_for_tests(product);
}

TEST(InPlace, ARunningInPlaceRunKeepsItsStoreFromAnotherVersionsStart) {
    const std::wstring old_exe = test_program_folder() + L"\\e2e-in-place-old.exe";
    const std::wstring new_exe = test_program_folder() + L"\\e2e-in-place-new.exe";
    const std::wstring product = product_store_folder(L"E2E In Place Versions");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    expect_in_place_report(launch(old_exe, L"report"), product, old_exe);
    const std::wstring old_store = only_store(product);

    ScratchFolder signals(L"in-place-versions");
    HeldRun held;
    start_held_run(held, old_exe, signals.path(), 0);
    wait_until_ready(held);
    // The newer version runs from a store of its own and leaves the old one,
    // whose files the held run has loaded, to a start after that run.
    expect_in_place_report(launch(new_exe, L"report"), product, new_exe);
    EXPECT_EQ(names_in(product).size(), 4u);  // two stores, two locks
    expect_store_holds_the_application(old_store);
    end_held_run(held);
    expect_in_place_report(launch(new_exe, L"report"), product, new_exe);
    const std::wstring new_store = only_store(product);
    EXPECT_NE(new_store, old_store);
    delete_tree_for_tests(product);
}

// A real program packed in place: Debian's zstd CLI, whose main library
// needs libzstd.dll from the store's folder, says and does what the plain
// zstd.exe says and does, with the same exit codes.
TEST(InPlace, ARealCommandLineProgramBehavesAsItsPlainExecutable) {
    const std::wstring packed = test_program_folder() + L"\\e2e-zstd-in-place.exe";
    const std::wstring plain = test_program_folder() + L"\\" + PLAIN_ZSTD;
    const std::wstring product = product_store_folder(L"E2E zstd In Place");
    ASSERT_FALSE(product.empty());
    delete_tree_for_tests(product);
    ScratchFolder work(L"zstd-in-place");
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "line " + std::to_string(i % 97) + " of a compressible text\n";
    ASSERT_TRUE(write_file(work.path() + L"\\input.txt", input));

    const std::wstring in = L"\"" + work.path() + L"\\input.txt\"";
    for (const wchar_t* arguments : {L"--version", L"--no-such-option", L"-t \"nothing here.zst\""}) {
        SCOPED_TRACE(narrow(arguments));
        const ProcessResult expected = launch(plain, arguments);
        for (int start = 0; start < 2; ++start) {  // the first builds the store
            const ProcessResult run = launch(packed, arguments);
            EXPECT_EQ(run.exit_code, expected.exit_code) << run.out << run.err;
            EXPECT_EQ(run.out, expected.out);
            EXPECT_FALSE(has_unpack_folder_of(run.process_id));
        }
    }
    const std::wstring packed_out = L"\"" + work.path() + L"\\packed.zst\"";
    const ProcessResult compressed = launch(packed, L"-q -f " + in + L" -o " + packed_out);
    EXPECT_EQ(compressed.exit_code, 0u) << compressed.err;
    const ProcessResult back = launch(plain, L"-q -d -f " + packed_out + L" -o \"" + work.path() + L"\\back.txt\"");
    EXPECT_EQ(back.exit_code, 0u) << back.err;
    EXPECT_TRUE(read_whole_file(work.path() + L"\\back.txt") == input);
    delete_tree_for_tests(product);
}

}  // namespace
