// The run-mode decision seen from a real second process: the role "decide"
// runs decide_run_mode with the environment a test gives it and reports the
// mode and what is left of the two hand-over variables it may remove.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/parent_check.h"
#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"
#include "tests/support/test_roles.h"

namespace {

constexpr wchar_t kParent[] = L"QAVRIN_ONEFILE_PARENT";
constexpr wchar_t kStart[] = L"QAVRIN_ONEFILE_START";
constexpr wchar_t kUserStart[] = L"133000000000000000";
constexpr DWORD kAbortStatus = 0xC0000409;
constexpr DWORD kSleeperLifetimeMs = 120000;

// "NAME=value", or "NAME unset", read from the environment block itself so
// that a variable set to the empty text shows as such.
std::string describe_variable(const wchar_t* name) {
    const std::wstring prefix = std::wstring(name) + L"=";
    std::string description = narrow(name) + " unset";
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) description = narrow(entry);
    }
    FreeEnvironmentStringsW(block);
    return description;
}

const char* mode_name(RunMode mode) { return mode == RunMode::Child ? "child" : "parent"; }

}  // namespace

ONEFILE_TEST_ROLE(decide) {
    const RunMode mode = decide_run_mode();
    printf("%s|%s|%s", mode_name(mode), describe_variable(kParent).c_str(), describe_variable(kStart).c_str());
    return 0;
}

ONEFILE_TEST_ROLE(sleep) {
    Sleep(kSleeperLifetimeMs);
    return 0;
}

ONEFILE_TEST_ROLE(exit_now) { return 0; }

// The canonical own path is worked out by the first check that opens a
// process, and that text (not a fresh one) serves every later check.
ONEFILE_TEST_ROLE(own_path_once) {
    const RunMode without_marker = decide_run_mode();
    printf("%s empty=%d|", mode_name(without_marker), g_state.own_path_canonical[0] == L'\0');
    SetEnvironmentVariableW(kParent, argv[0]);
    const RunMode first = decide_run_mode();
    printf("%s %s|", mode_name(first), narrow(g_state.own_path_canonical).c_str());
    wcscpy(g_state.own_path_canonical, L"B:\\elsewhere.exe");
    const RunMode second = decide_run_mode();
    printf("%s|%s", mode_name(second), describe_variable(kParent).c_str());
    return 0;
}

namespace {

struct Decision {
    uint32_t exit_code;
    std::string report;
};

// Runs decide_run_mode in a fresh process of this program, started through
// `checker` (a spelling of its path), with QAVRIN_ONEFILE_START set by the
// user and the marker set as given (absent when `marker` is null).
Decision decide_with_marker(const std::wstring* marker, const std::wstring& checker = self_path()) {
    ProcessOptions options;
    options.set_env.push_back({kStart, kUserStart});
    if (marker != nullptr) {
        options.set_env.push_back({kParent, *marker});
    } else {
        options.unset_env.push_back(kParent);
    }
    options.application = checker;
    const ProcessResult run = run_process(quote_argument(checker) + L" --role decide", options);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    return {run.exit_code, run.out};
}

std::string kept(const std::wstring& marker) {
    return "child|" + narrow(kParent) + "=" + narrow(marker) + "|" + narrow(kStart) + "=" + narrow(kUserStart);
}
std::string removed() { return "parent|" + narrow(kParent) + " unset|" + narrow(kStart) + " unset"; }

std::wstring cmd_path() {
    wchar_t system_folder[MAX_PATH];
    GetSystemDirectoryW(system_folder, MAX_PATH);
    return std::wstring(system_folder) + L"\\cmd.exe";
}

}  // namespace

TEST(DecideRunMode, WithoutMarkerNothingIsRemoved) {
    const std::wstring empty;
    struct Case {
        const char* name;
        const std::wstring* marker;
        std::string expected;
    } cases[] = {
        {"no marker", nullptr, "parent|" + narrow(kParent) + " unset|" + narrow(kStart) + "=" + narrow(kUserStart)},
        {"empty marker", &empty, "parent|" + narrow(kParent) + "=|" + narrow(kStart) + "=" + narrow(kUserStart)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision decision = decide_with_marker(c.marker);
        EXPECT_EQ(decision.exit_code, 0u);
        EXPECT_EQ(decision.report, c.expected);
    }
}

TEST(DecideRunMode, MarkerThatNamesNoRunningProcessOfThisFileIsRemovedWithTheStartTime) {
    BackgroundProcess sleeper(self_path(), sleeper_command_line(self_path()));
    ASSERT_TRUE(sleeper.running());
    const std::wstring sleeper_id = std::to_wstring(sleeper.id());

    // A process that has ended and is gone: its identifier opens nothing.
    const ProcessResult ended = run_self_role(L"exit_now");
    ASSERT_TRUE(ended.started);
    // A process that has ended but is still held open here: it can be opened,
    // yet it has no main module any more.
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION held = {};
    std::wstring held_command = quote_argument(self_path()) + L" --role exit_now";
    ASSERT_TRUE(CreateProcessW(self_path().c_str(), held_command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &held));
    WaitForSingleObject(held.hProcess, INFINITE);

    // A running process of another executable; it waits on a pipe held here.
    HANDLE input_read = nullptr, input_write = nullptr;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inheritable, 0));
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    BackgroundProcess other(cmd_path(), L"cmd.exe /q /k", input_read);
    CloseHandle(input_read);
    ASSERT_TRUE(other.running());

    struct Case {
        const char* name;
        std::wstring marker;
    } cases[] = {
        {"trailing text", sleeper_id + L"x"},
        {"trailing blank", sleeper_id + L" "},
        {"not a number", L"parent"},
        {"sign only", L"-"},
        // Beyond 32 bits; the low 32 bits name the sleeper, so a conversion
        // that is wider than 32 bits and then cut would take it for valid.
        {"beyond the 32-bit range", std::to_wstring((uint64_t{1} << 32) + sleeper.id())},
        {"just beyond the signed range", L"2147483648"},
        {"process that has ended", std::to_wstring(ended.process_id)},
        {"process that has ended, still held open", std::to_wstring(held.dwProcessId)},
        {"running process of another executable", std::to_wstring(other.id())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision decision = decide_with_marker(&c.marker);
        EXPECT_EQ(decision.exit_code, 0u);
        EXPECT_EQ(decision.report, removed());
    }
    CloseHandle(input_write);
    CloseHandle(held.hProcess);
    CloseHandle(held.hThread);
}

TEST(DecideRunMode, AnyRunningProcessOfThisFileIsValidHoweverItsPathIsSpelled) {
    const std::wstring self = self_path();
    const std::wstring folder = test_program_folder();
    const std::wstring file_name = self.substr(folder.size() + 1);
    const std::wstring parent_folder = folder.substr(0, folder.rfind(L'\\'));
    const std::wstring folder_name = folder.substr(parent_folder.size() + 1);

    std::wstring upper_case = self;
    CharUpperBuffW(upper_case.data(), static_cast<DWORD>(upper_case.size()));
    const std::wstring short_folder = short_path_of(folder);
    ASSERT_FALSE(short_folder.empty());
    ASSERT_NE(short_folder, folder) << "the folder has no short name to spell it with";

    const std::wstring linked = linked_program_folder() + L"\\" + file_name;

    // The parent started through one spelling, the checking process through
    // another. Wine hands the short and the dot spellings on already in long
    // form (the image path it reports is the plain one); the case and the
    // link reach the check as they were given.
    struct Case {
        const char* name;
        std::wstring parent;
        std::wstring checker;
    } cases[] = {
        {"as it is", self, self},
        {"another case", upper_case, self},
        {"short folder name", short_folder + L"\\" + file_name, self},
        {"dot segments", parent_folder + L"\\.\\" + folder_name + L"\\..\\" + folder_name + L"\\" + file_name, self},
        {"through a linked folder", linked, self},
        {"both spelled otherwise", upper_case, linked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(GetFileAttributesW(c.parent.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(c.parent);
        ASSERT_NE(GetFileAttributesW(c.checker.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(c.checker);
        BackgroundProcess sleeper(c.parent, sleeper_command_line(c.parent));
        ASSERT_TRUE(sleeper.running());
        const std::wstring marker = std::to_wstring(sleeper.id());
        const Decision decision = decide_with_marker(&marker, c.checker);
        EXPECT_EQ(decision.exit_code, 0u);
        EXPECT_EQ(decision.report, kept(marker)) << "the sleeper reports " << narrow(module_path_of(sleeper.handle()));
    }

    // What the conversion reads whole counts, not only plain digits; the
    // marker's text stays as it was given.
    const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
    for (const std::wstring& marker : {own_id, L" " + own_id, L"+" + own_id, L"00" + own_id}) {
        SCOPED_TRACE(narrow(marker));
        const Decision decision = decide_with_marker(&marker);
        EXPECT_EQ(decision.exit_code, 0u);
        EXPECT_EQ(decision.report, kept(marker));
    }
}

TEST(DecideRunMode, ByteIdenticalCopyElsewhereIsAnotherFile) {
    const std::wstring folder = fresh_fixture_folder(L"copy");
    const std::wstring copy = folder + L"\\" + self_path().substr(test_program_folder().size() + 1);
    ASSERT_TRUE(CopyFileW(self_path().c_str(), copy.c_str(), FALSE));
    BackgroundProcess sleeper(copy, sleeper_command_line(copy));
    ASSERT_TRUE(sleeper.running());
    const std::wstring marker = std::to_wstring(sleeper.id());
    const Decision decision = decide_with_marker(&marker);
    EXPECT_EQ(decision.exit_code, 0u);
    EXPECT_EQ(decision.report, removed());
}

TEST(DecideRunMode, MarkerWhoseProcessFileHasBeenMovedAwayAborts) {
    // The image path that the process reports then names no file, and a path
    // that cannot be opened for its canonical form ends the run.
    const std::wstring folder = fresh_fixture_folder(L"moved");
    const std::wstring copy = folder + L"\\launcher.exe";
    ASSERT_TRUE(CopyFileW(self_path().c_str(), copy.c_str(), FALSE));
    BackgroundProcess sleeper(copy, sleeper_command_line(copy));
    ASSERT_TRUE(sleeper.running());
    if (!MoveFileW(copy.c_str(), (folder + L"\\renamed.exe").c_str())) {
        GTEST_SKIP() << "this system does not rename a running executable";
    }
    ASSERT_EQ(module_path_of(sleeper.handle()), copy);
    const std::wstring marker = std::to_wstring(sleeper.id());
    const Decision decision = decide_with_marker(&marker);
    EXPECT_EQ(decision.exit_code, kAbortStatus);
    EXPECT_EQ(decision.report, "");
}

TEST(DecideRunMode, OwnCanonicalPathIsWorkedOutOnceWhenFirstNeeded) {
    const std::wstring expected_own = short_path_of(test_program_folder()) + L"\\" +
                                      self_path().substr(test_program_folder().size() + 1);
    ProcessOptions options;
    options.unset_env = {kParent, kStart};
    const ProcessResult run =
        run_self_role(L"own_path_once", {std::to_wstring(GetCurrentProcessId())}, options);
    EXPECT_EQ(run.exit_code, 0u);
    // No marker: no process opened, nothing worked out. Then a valid check
    // fills it; a later check compares with that same text, so once it is
    // changed this process no longer recognises itself.
    EXPECT_EQ(run.out, "parent empty=1|child " + narrow(expected_own) + "|parent|" + narrow(kParent) + " unset");
}
