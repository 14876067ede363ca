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

std::string value_of(const std::string& out, const std::string& key) {
    const size_t at = out.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return out.substr(start, out.find('\n', start) - start);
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
    EXPECT_EQ(only_store(product), store);
    expect_store_holds_the_application(store);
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
    const std::wstring target = store + L"\\files\\e2e_app.dll";
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &before));
    std::string bytes = read_whole_file(target);
    ASSERT_GT(bytes.size(), 1000u);
    bytes[1000] ^= 0x01;
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW(target.c_str()));
    ASSERT_TRUE(write_file(target, bytes));
    const HANDLE file = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime);
    CloseHandle(file);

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

}  // namespace
