// The two canonical path forms. Wine shows what its file system can: the
// final path with its "\\?\" prefix, stored case, links made by the host,
// and (hashed) short names on every drive. What it cannot show (network
// shares, volume paths, a system without the final-path function, a short
// form that changes between two calls, failed allocations) is played by
// redirecting this program's imports of the functions involved.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/path_normalise.h"
#include "tests/support/import_patch.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_files.h"
#include "tests/support/test_roles.h"

namespace {

constexpr DWORD kAbortStatus = 0xC0000409;
// Large enough for every path these tests use.
constexpr size_t kPathCapacity = 4097;

std::wstring resolved(const std::wstring& path) {
    std::vector<wchar_t> buffer(kPathCapacity);
    wcscpy(buffer.data(), path.c_str());
    resolve_final_path(buffer.data(), kPathCapacity);
    return buffer.data();
}

std::wstring shortened(const std::wstring& path) {
    std::vector<wchar_t> buffer(kPathCapacity);
    wcscpy(buffer.data(), path.c_str());
    shorten_directory_part(buffer.data(), kPathCapacity);
    return buffer.data();
}

// Copies the path into a buffer of exactly `capacity` characters, so the
// operation has no room beyond what it is told.
std::vector<wchar_t> buffer_of(const wchar_t* path, const wchar_t* capacity_text) {
    const size_t capacity = wcstoul(capacity_text, nullptr, 10);
    std::vector<wchar_t> buffer(capacity);
    if (wcslen(path) + 1 > capacity) exit(250);  // the caller's own text must fit
    wcscpy(buffer.data(), path);
    return buffer;
}

std::wstring lower_case(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// What this system reports as the final path of `path`, prefix included.
std::wstring system_final_path(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<wchar_t> buffer(kPathCapacity);
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), kPathCapacity, 0);
    CloseHandle(file);
    return std::wstring(buffer.data(), length < kPathCapacity ? length : 0);
}

// ---- A system whose final-path function answers with a given text.

struct FakeFinalPathSystem {
    bool function_present = true;
    std::wstring reported;  // empty: the call fails
    int lookups = 0;
};
FakeFinalPathSystem g_fake_final_path;
ImportPatch* g_get_proc_address_patch = nullptr;

DWORD WINAPI fake_final_path(HANDLE, LPWSTR buffer, DWORD capacity, DWORD flags) {
    if (flags != 0 || g_fake_final_path.reported.empty()) return 0;
    const DWORD length = static_cast<DWORD>(g_fake_final_path.reported.size());
    if (length >= capacity) return length + 1;  // the size it would need
    wcscpy(buffer, g_fake_final_path.reported.c_str());
    return length;
}

FARPROC WINAPI fake_get_proc_address(HMODULE module, LPCSTR name) {
    if (!IS_INTRESOURCE(name) && strcmp(name, "GetFinalPathNameByHandleW") == 0 &&
        module == GetModuleHandleW(L"kernel32.dll")) {
        ++g_fake_final_path.lookups;
        if (!g_fake_final_path.function_present) return nullptr;
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(fake_final_path));
    }
    return g_get_proc_address_patch->original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>()(module, name);
}

class FakeFinalPath : public testing::Test {
protected:
    void SetUp() override {
        g_fake_final_path = {};
        g_get_proc_address_patch = &patch_;
        ASSERT_TRUE(patch_.active());
        // Any file that opens: the fake decides what its final path is.
        file_ = fresh_fixture_folder(L"fake_final") + L"\\app.exe";
        ASSERT_TRUE(write_file(file_, "x"));
    }
    void TearDown() override { g_get_proc_address_patch = nullptr; }

    ImportPatch patch_{"GetProcAddress", reinterpret_cast<void*>(fake_get_proc_address)};
    std::wstring file_;
};

// ---- A system whose second short-name answer differs from the first.

enum class ShortNameFault { None, SecondCallFails, SecondCallLonger };
ShortNameFault g_short_name_fault = ShortNameFault::None;
int g_short_name_calls = 0;
ImportPatch* g_short_name_patch = nullptr;

DWORD WINAPI fake_short_path_name(LPCWSTR path, LPWSTR buffer, DWORD size) {
    if (++g_short_name_calls == 1 || g_short_name_fault == ShortNameFault::None) {
        return g_short_name_patch->original<DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD)>()(path, buffer, size);
    }
    // The block holds no terminated text afterwards: nothing of it may be used.
    for (DWORD i = 0; i < size; ++i) buffer[i] = L'G';
    return g_short_name_fault == ShortNameFault::SecondCallFails ? 0 : size + 1;
}

// The file name is copied aside first, then the block for the short form is
// allocated: the fault lets the first `g_allocations_granted` through.
// Set once the patch is in place: allocations on the way there pass.
bool g_refusals_armed = false;
int g_allocations_granted = 0;
void* allocate_until_refused(size_t size) {
    if (g_refusals_armed && g_allocations_granted-- <= 0) return nullptr;
    static const auto runtime_malloc =
        reinterpret_cast<void* (*)(size_t)>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "malloc"));
    return runtime_malloc(size);
}

}  // namespace

ONEFILE_TEST_ROLE(resolve) {
    std::vector<wchar_t> buffer = buffer_of(argv[0], argv[1]);
    resolve_final_path(buffer.data(), static_cast<uint32_t>(buffer.size()));
    printf("%s", narrow(buffer.data()).c_str());
    return 0;
}

ONEFILE_TEST_ROLE(shorten) {
    std::vector<wchar_t> buffer = buffer_of(argv[0], argv[1]);
    shorten_directory_part(buffer.data(), buffer.size());
    printf("%s", narrow(buffer.data()).c_str());
    return 0;
}

// argv: the fault, the path.
ONEFILE_TEST_ROLE(shorten_with_fault) {
    const std::wstring fault = argv[0];
    std::vector<wchar_t> buffer = buffer_of(argv[1], L"4097");
    ImportPatch short_names("GetShortPathNameW", reinterpret_cast<void*>(fake_short_path_name));
    g_short_name_patch = &short_names;
    if (fault == L"second_call_longer") g_short_name_fault = ShortNameFault::SecondCallLonger;
    std::unique_ptr<ImportPatch> refusal;
    if (fault == L"no_block" || fault == L"no_component_copy") {
        g_allocations_granted = fault == L"no_block" ? 1 : 0;
        refusal = std::make_unique<ImportPatch>("malloc", reinterpret_cast<void*>(allocate_until_refused));
    }
    // A fault that redirects nothing would pass for the wrong reason.
    if (!short_names.active() || (refusal && !refusal->active())) return 251;
    g_refusals_armed = true;
    shorten_directory_part(buffer.data(), buffer.size());
    printf("%s", narrow(buffer.data()).c_str());
    return 0;
}

TEST(ResolveFinalPath, GivesTheStoredSpellingWithoutTheDrivePrefix) {
    const std::wstring folder = fresh_fixture_folder(L"resolve");
    CreateDirectoryW((folder + L"\\Mixed Case").c_str(), nullptr);
    const std::wstring file = folder + L"\\Mixed Case\\App File.exe";
    ASSERT_TRUE(write_file(file, "x"));
    ASSERT_EQ(system_final_path(file).substr(0, 4), L"\\\\?\\") << "the system reports no prefix to remove";

    struct Case {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"as stored", file},
        {"other case", lower_case(file)},
        {"dot segments", folder + L"\\.\\Mixed Case\\..\\Mixed Case\\App File.exe"},
        {"long-path prefix given", L"\\\\?\\" + file},
        {"short names", short_path_of(file)},
        {"through a linked folder", linked_program_folder() + file.substr(test_program_folder().size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(c.path);
        EXPECT_EQ(narrow(resolved(c.path)), narrow(file));
    }
}

TEST(ResolveFinalPath, AbortsWhenThePathNamesNoFileThatOpens) {
    const std::wstring folder = fresh_fixture_folder(L"resolve_aborts");
    for (const std::wstring& path : {folder, folder + L"\\missing.exe", folder + L"\\missing\\app.exe"}) {
        SCOPED_TRACE(narrow(path));
        const ProcessResult run = run_self_role(L"resolve", {path, L"4097"});
        EXPECT_EQ(run.exit_code, kAbortStatus);
        EXPECT_EQ(run.out, "");
    }
}

TEST(ResolveFinalPath, FinalPathOfCapacityMinusOneCharactersFitsOneMoreAborts) {
    const std::wstring file = fresh_fixture_folder(L"resolve_bound") + L"\\app.exe";
    ASSERT_TRUE(write_file(file, "x"));
    // The bound applies to the final path as the system reports it, prefix
    // and all, before the prefix is removed.
    const size_t final_length = system_final_path(file).size();
    ASSERT_GT(final_length, file.size());

    const ProcessResult fits = run_self_role(L"resolve", {file, std::to_wstring(final_length + 1)});
    EXPECT_EQ(fits.exit_code, 0u);
    EXPECT_EQ(fits.out, narrow(file));

    const ProcessResult too_long = run_self_role(L"resolve", {file, std::to_wstring(final_length)});
    EXPECT_EQ(too_long.exit_code, kAbortStatus);
    EXPECT_EQ(too_long.out, "");
}

TEST_F(FakeFinalPath, PrefixRewritesOnWhatTheSystemReports) {
    struct Case {
        const wchar_t* reported;
        const wchar_t* expected;
    } cases[] = {
        {L"\\\\?\\D:\\Apps\\Tool.exe", L"D:\\Apps\\Tool.exe"},
        {L"\\\\?\\UNC\\server\\share\\dir\\app.exe", L"\\\\server\\share\\dir\\app.exe"},
        // No drive letter and no network share: nothing shorter to say.
        {L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000042}\\dir\\app.exe",
         L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000042}\\dir\\app.exe"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\app.exe",
         L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\app.exe"},
        // Exact comparisons: another case is another text.
        {L"\\\\?\\unc\\server\\share\\app.exe", L"\\\\?\\unc\\server\\share\\app.exe"},
        // Only the colon counts, not what stands before it.
        {L"\\\\?\\7:\\app.exe", L"7:\\app.exe"},
        {L"\\\\?\\D", L"\\\\?\\D"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"D:\\Apps\\Tool.exe", L"D:\\Apps\\Tool.exe"},
        {L"\\\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.reported));
        g_fake_final_path.reported = c.reported;
        EXPECT_EQ(narrow(resolved(file_)), narrow(c.expected));
    }
    // Looked up afresh on every call.
    EXPECT_EQ(g_fake_final_path.lookups, static_cast<int>(std::size(cases)));
}

TEST_F(FakeFinalPath, WithoutAFinalPathOnlyThePrefixGoes) {
    const std::wstring prefixed = L"\\\\?\\" + file_;
    // The function is missing, or it fails: the given path stays, and only
    // the prefix steps apply to it.
    g_fake_final_path.function_present = false;
    EXPECT_EQ(narrow(resolved(prefixed)), narrow(file_));
    EXPECT_EQ(narrow(resolved(lower_case(file_))), narrow(lower_case(file_)));
    g_fake_final_path.function_present = true;
    g_fake_final_path.reported.clear();
    EXPECT_EQ(narrow(resolved(prefixed)), narrow(file_));
    EXPECT_EQ(g_fake_final_path.lookups, 3);
}

TEST(ShortenDirectoryPart, ShortensEveryFolderAndKeepsTheLastComponent) {
    const std::wstring folder = fresh_fixture_folder(L"shorten");
    const std::wstring long_dir = folder + L"\\Long Folder Name\\Another Long Folder";
    CreateDirectoryW((folder + L"\\Long Folder Name").c_str(), nullptr);
    CreateDirectoryW(long_dir.c_str(), nullptr);
    ASSERT_TRUE(write_file(long_dir + L"\\Long File Name.txt", "x"));
    const std::wstring short_dir = short_path_of(long_dir);
    ASSERT_FALSE(short_dir.empty());
    ASSERT_NE(short_dir, long_dir) << "this volume gives no short names";

    struct Case {
        const char* name;
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {"file", long_dir + L"\\Long File Name.txt", short_dir + L"\\Long File Name.txt"},
        {"last component need not exist", long_dir + L"\\Not There.txt", short_dir + L"\\Not There.txt"},
        {"trailing backslash", long_dir + L"\\", short_dir + L"\\"},
        {"folder as last component", folder + L"\\Long Folder Name",
         short_path_of(folder) + L"\\Long Folder Name"},
        {"missing folder", folder + L"\\Missing Folder\\Long File Name.txt",
         folder + L"\\Missing Folder\\Long File Name.txt"},
        {"drive root", L"C:\\Long File Name.exe", L"C:\\Long File Name.exe"},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(narrow(shortened(c.path)), narrow(c.expected));
    }

    // Without a backslash the whole text is the folder part.
    wchar_t previous_directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous_directory);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    const std::wstring short_relative = short_path_of(L"Long Folder Name");
    const std::wstring relative_result = shortened(L"Long Folder Name");
    SetCurrentDirectoryW(previous_directory);
    ASSERT_NE(short_relative, L"");
    EXPECT_EQ(narrow(relative_result), narrow(short_relative));
    EXPECT_NE(relative_result, L"Long Folder Name");
}

TEST(ShortenDirectoryPart, ResultMustFitTheCapacity) {
    // Folder names whose short forms are longer than themselves, so a path
    // that fits as given can outgrow its buffer once shortened.
    const std::wstring folder = fresh_fixture_folder(L"shorten_bound");
    const std::wstring dir = folder + L"\\a b\\c d\\e f";
    CreateDirectoryW((folder + L"\\a b").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\a b\\c d").c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring path = dir + L"\\app.exe";
    const std::wstring expected = short_path_of(dir) + L"\\app.exe";
    ASSERT_GT(expected.size(), path.size()) << "no short names longer than the long ones here";

    const ProcessResult fits = run_self_role(L"shorten", {path, std::to_wstring(expected.size() + 1)});
    EXPECT_EQ(fits.exit_code, 0u);
    EXPECT_EQ(fits.out, narrow(expected));

    const ProcessResult too_long = run_self_role(L"shorten", {path, std::to_wstring(expected.size())});
    EXPECT_EQ(too_long.exit_code, kAbortStatus);
    EXPECT_EQ(too_long.out, "");
}

TEST(ShortenDirectoryPart, WhenTheSecondShortNameAnswerFailsTheLongFormStays) {
    const std::wstring folder = fresh_fixture_folder(L"shorten_vanishing");
    const std::wstring long_dir = folder + L"\\Long Folder Name";
    CreateDirectoryW(long_dir.c_str(), nullptr);
    ASSERT_NE(short_path_of(long_dir), long_dir);
    const std::wstring path = long_dir + L"\\Long File Name.txt";

    ImportPatch short_names("GetShortPathNameW", reinterpret_cast<void*>(fake_short_path_name));
    ASSERT_TRUE(short_names.active());
    g_short_name_patch = &short_names;
    g_short_name_fault = ShortNameFault::SecondCallFails;
    g_short_name_calls = 0;
    const std::wstring result = shortened(path);
    g_short_name_fault = ShortNameFault::None;
    EXPECT_EQ(g_short_name_calls, 2);
    EXPECT_EQ(narrow(result), narrow(path));
}

TEST(ShortenDirectoryPart, AbortsWhenTheShortFormGrowsOrMemoryRunsOut) {
    const std::wstring folder = fresh_fixture_folder(L"shorten_faults");
    const std::wstring long_dir = folder + L"\\Long Folder Name";
    CreateDirectoryW(long_dir.c_str(), nullptr);
    const std::wstring path = long_dir + L"\\Long File Name.txt";

    const ProcessResult none = run_self_role(L"shorten_with_fault", {L"none", path});
    ASSERT_EQ(none.exit_code, 0u) << "the fault injection itself does not work";
    EXPECT_EQ(none.out, narrow(short_path_of(long_dir) + L"\\Long File Name.txt"));

    // The short form announced one size and then needed more; the block for
    // it cannot be had; the file name cannot be kept aside.
    for (const wchar_t* fault : {L"second_call_longer", L"no_block", L"no_component_copy"}) {
        SCOPED_TRACE(narrow(fault));
        const ProcessResult run = run_self_role(L"shorten_with_fault", {fault, path});
        EXPECT_EQ(run.exit_code, kAbortStatus);
        EXPECT_EQ(run.out, "");
    }
}
