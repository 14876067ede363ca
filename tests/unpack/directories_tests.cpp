// Directory creation, watched through the directory-creating call: which
// directories are asked for, in which order, and which cost no call at all.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "tests/unpack/unpack_test_support.h"
#include "unpack/directories.h"

namespace {

std::vector<std::wstring> g_calls;
// Directories the recording call refuses with ERROR_ACCESS_DENIED.
std::set<std::wstring> g_refused;
// The file system of simulated_create: directories that exist, exact case.
std::set<std::wstring> g_simulated;

bool recording_create(const wchar_t* path) {
    g_calls.push_back(path);
    if (g_refused.count(path) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return CreateDirectoryW(path, nullptr);
}

// A directory is made when its parent exists; for paths the real file
// system cannot take (deep trees) or must not be touched (the profile).
bool simulated_create(const wchar_t* path) {
    g_calls.push_back(path);
    const std::wstring directory = path;
    if (g_simulated.count(directory) != 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    const size_t separator = directory.rfind(L'\\');
    if (separator == std::wstring::npos || g_simulated.count(directory.substr(0, separator)) == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    g_simulated.insert(directory);
    return true;
}

std::wstring profile_folder() {
    wchar_t folder[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    std::wstring text = folder;
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

using Calls = std::vector<std::wstring>;

class Directories : public testing::Test {
protected:
    void SetUp() override {
        // A fresh list for every test; the old texts are simply left behind.
        g_state.created_dir_count = 0;
        g_calls.clear();
        g_refused.clear();
        g_simulated.clear();
        g_create_directory = recording_create;
        unpack_ = scratch_.path() + L"\\U";
    }
    void TearDown() override { g_create_directory = original_; }

    // The calls made while `file` got its directories, and the result.
    Calls calls_for(const std::wstring& file, bool expected_result = true) {
        g_calls.clear();
        const std::wstring before = file;
        EXPECT_EQ(ensure_containing_directories(file.c_str()), expected_result) << narrow(file);
        EXPECT_EQ(file, before);  // the caller's text is not touched
        return g_calls;
    }

    ScratchFolder scratch_;
    std::wstring unpack_;

private:
    CreateDirectoryCall original_ = g_create_directory;
};

TEST_F(Directories, FirstFileClimbsThenCreatesTopDownAndLaterFilesCostNoCall) {
    const std::wstring& u = unpack_;
    EXPECT_EQ(calls_for(u + L"\\a\\b\\f"), (Calls{u + L"\\a\\b", u + L"\\a", u, u + L"\\a", u + L"\\a\\b"}));
    EXPECT_TRUE(is_directory(u + L"\\a\\b"));
    EXPECT_EQ(calls_for(u + L"\\a\\b\\g"), Calls{});
    EXPECT_EQ(calls_for(u + L"\\a\\h"), Calls{});
    EXPECT_EQ(calls_for(u + L"\\i"), Calls{});
    EXPECT_EQ(calls_for(u + L"\\a\\c\\j"), Calls{u + L"\\a\\c"});
    EXPECT_EQ(g_state.created_dir_count, 1 + 4);  // the profile folder, U, U\a, U\a\b, U\a\c
}

TEST_F(Directories, ExistingDirectoryOrPlainFileCountsAsThereAndIsRemembered) {
    const std::wstring existing = scratch_.path() + L"\\existing";
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    EXPECT_EQ(calls_for(existing + L"\\f"), Calls{existing});
    EXPECT_EQ(calls_for(existing + L"\\g"), Calls{});

    // The file below it can then not be created; the open reports that.
    const std::wstring plain = scratch_.path() + L"\\plain";
    write_file(plain, "not a directory");
    EXPECT_EQ(calls_for(plain + L"\\f"), Calls{plain});
    const HANDLE file = CreateFileW((plain + L"\\f").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

TEST_F(Directories, AnotherLetterCaseIsAnotherEntry) {
    const std::wstring lower = scratch_.path() + L"\\dir";
    const std::wstring upper = scratch_.path() + L"\\DIR";
    EXPECT_EQ(calls_for(lower + L"\\f"), Calls{lower});
    const int32_t count = g_state.created_dir_count;
    EXPECT_EQ(calls_for(upper + L"\\f"), Calls{upper});  // already there, under its other spelling
    EXPECT_EQ(g_state.created_dir_count, count + 1);
    EXPECT_EQ(calls_for(upper + L"\\g"), Calls{});
    EXPECT_EQ(calls_for(lower + L"\\g"), Calls{});
}

TEST_F(Directories, PathsThatNeedNoDirectoryCostNoCall) {
    // No separator after the first character: nothing to make, no list.
    EXPECT_EQ(calls_for(L"file"), Calls{});
    EXPECT_EQ(calls_for(L"\\file"), Calls{});
    EXPECT_EQ(g_state.created_dir_count, 0);
    // A bare drive is taken as there and not remembered.
    EXPECT_EQ(calls_for(L"C:\\file"), Calls{});
    EXPECT_EQ(calls_for(L"?:\\file"), Calls{});
    EXPECT_EQ(g_state.created_dir_count, 1);  // the profile folder only
    EXPECT_EQ(std::wstring(g_state.created_dirs[0]), profile_folder());
}

TEST_F(Directories, ClimbStopsAtTheProfileFolder) {
    // Nothing exists in the simulated file system, not even the profile
    // folder: had the climb asked for it, or for anything above it, the call
    // would show here.
    g_create_directory = simulated_create;
    const std::wstring home = profile_folder();
    EXPECT_EQ(calls_for(home + L"\\sub\\deeper\\f", false),
              (Calls{home + L"\\sub\\deeper", home + L"\\sub", home + L"\\sub", home + L"\\sub\\deeper"}));
}

TEST_F(Directories, RefusedDirectoryIsTriedAgainAfterTheClimbAndNotRemembered) {
    const std::wstring& u = unpack_;
    g_refused = {u + L"\\a\\b"};
    EXPECT_EQ(calls_for(u + L"\\a\\b\\f", false),
              (Calls{u + L"\\a\\b", u + L"\\a", u, u + L"\\a", u + L"\\a\\b"}));
    EXPECT_TRUE(is_directory(u + L"\\a"));
    EXPECT_FALSE(is_directory(u + L"\\a\\b"));
    EXPECT_EQ(calls_for(u + L"\\a\\b\\g", false), (Calls{u + L"\\a\\b", u + L"\\a\\b"}));
}

TEST_F(Directories, FullListStillCreatesButForgets) {
    const std::wstring base = scratch_.path() + L"\\";
    for (int i = 1; i < static_cast<int>(kCreatedDirsCapacity); ++i) {
        ASSERT_TRUE(ensure_directory((base + std::to_wstring(i)).c_str()));
    }
    ASSERT_EQ(g_state.created_dir_count, static_cast<int32_t>(kCreatedDirsCapacity));
    g_calls.clear();
    ASSERT_TRUE(ensure_directory((base + L"1023").c_str()));  // the last one remembered
    EXPECT_EQ(g_calls, Calls{});

    const std::wstring extra = base + L"extra";
    EXPECT_TRUE(ensure_directory(extra.c_str()));
    EXPECT_TRUE(is_directory(extra));
    EXPECT_TRUE(ensure_directory(extra.c_str()));
    EXPECT_EQ(g_calls, (Calls{extra, extra}));
    EXPECT_EQ(g_state.created_dir_count, static_cast<int32_t>(kCreatedDirsCapacity));
}

TEST_F(Directories, DeepTreeClimbsWithoutRunningOutOfStack) {
    // 1500 missing levels below R: one 4096-character copy per level on the
    // stack would need about 12 MiB.
    g_create_directory = simulated_create;
    g_simulated = {L"R"};
    constexpr size_t kLevels = 1500;
    std::wstring file = L"R";
    for (size_t i = 0; i < kLevels; ++i) file += L"\\d";
    file += L"\\f";
    calls_for(file);
    // Compared as depths below R, to keep a failure readable: up from the
    // deepest level to R\d (which succeeds), then down again from R\d\d.
    std::vector<size_t> depths;
    for (const std::wstring& call : g_calls) depths.push_back(std::count(call.begin(), call.end(), L'\\'));
    std::vector<size_t> expected;
    for (size_t depth = kLevels; depth >= 1; --depth) expected.push_back(depth);
    for (size_t depth = 2; depth <= kLevels; ++depth) expected.push_back(depth);
    EXPECT_EQ(depths, expected);
    EXPECT_EQ(g_simulated.size(), kLevels + 1);
}

}  // namespace

ONEFILE_TEST_ROLE(ensure_containing_directories) {
    if (wcscmp(argv[0], L"null") == 0) return ensure_containing_directories(nullptr) ? 1 : 0;
    // A file name without separator of the given length: nothing to create.
    const std::wstring name(_wtoi(argv[0]), L'f');
    return ensure_containing_directories(name.c_str()) ? 1 : 0;
}

TEST(DirectoryBounds, MissingOrOverlongFilePathAborts) {
    const struct {
        const wchar_t* argument;
        uint32_t exit_code;
    } cases[] = {{L"null", 0xC0000409}, {L"4095", 1}, {L"4096", 0xC0000409}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.argument));
        const ProcessResult run = run_self_role(L"ensure_containing_directories", {c.argument});
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out + run.err, "");
    }
}
