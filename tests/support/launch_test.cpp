/*
 * Gives each end-to-end test its own folder and clears it afterwards. SetUp must succeed before
 * copy_launcher is used, as that builds on work_; launches whose process ids a test adds to
 * parents_ are checked in TearDown.
 */
#include "tests/support/launch_test.h"

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

void LaunchTest::SetUp() {
    const std::wstring base = test_program_folder() + L"\\work";
    // The result is ignored because the folder may be there from an earlier test; the assertion on
    // work_ below catches a real failure.
    CreateDirectoryW(base.c_str(), nullptr);
    // A parameterised test's name holds a slash, which no file name may.
    std::wstring name = widen(testing::UnitTest::GetInstance()->current_test_info()->name());
    for (wchar_t& c : name) {
        if (c == L'/') c = L'_';
    }
    work_ = make_fresh_folder(base, name);
    ASSERT_FALSE(work_.empty());
    app_ = read_whole_file(test_program_folder() + L"\\apps\\e2e_app.dll");
    // Stops a test early when the library is absent or cut short.
    ASSERT_GT(app_.size(), 1000u);
}

void LaunchTest::TearDown() {
    // Every run that reached the child left nothing in %TEMP%.
    for (DWORD parent : parents_) EXPECT_FALSE(has_unpack_folder_of(parent)) << "left by launch " << parent;
    delete_tree_for_tests(work_);
}

std::wstring LaunchTest::copy_launcher(const std::wstring& base, const std::wstring& relative_path,
                                       const std::vector<BundleEntry>& entries, bool bundle) {
    const std::wstring exe = work_ + L"\\" + relative_path;
    // Creates one level at most: "a\x.exe" works, while "a\b\x.exe" needs "a" to exist already.
    CreateDirectoryW(folder_of(exe).c_str(), nullptr);
    EXPECT_TRUE(CopyFileW((test_program_folder() + L"\\" + base).c_str(), exe.c_str(), FALSE));
    if (bundle) {
        EXPECT_TRUE(attach_bundle(exe, make_bundle(entries)));
    }
    return exe;
}
