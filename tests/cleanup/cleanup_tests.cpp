// Stopping the child and removing the unpack folder: the removal attempts
// and the shell's requests (both counted behind their seams), on a system
// with the removal through handles and on one without it, folders that
// resist for a while or for good, trees the shell cannot reach, links that
// must not be followed, and the console control handler on a thread of its
// own.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/tree_removal.h"
#include "child/child_process.h"
#include "cleanup/cleanup.h"
#include "launcher/handover_variables.h"
#include "launcher/state.h"
#include "lifetime/run_lock.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

constexpr int kMaxRemovalAttempts = 21;
constexpr DWORD kExpectedFlags = 0x0414;

std::atomic<int> g_request_count{0};
std::atomic<int> g_malformed_requests{0};
std::atomic<int> g_attempt_count{0};
// Stands for a system that lacks the calls the removal through handles needs.
std::atomic<bool> g_without_handle_removal{false};

// Counts each attempt and makes it as the system in question would.
bool counting_handle_removal(const wchar_t* directory) {
    ++g_attempt_count;
    return !g_without_handle_removal && remove_tree_through_handles(directory);
}

// Counts each request, checks that it is filled exactly as the removal
// needs it, and passes it on to the real shell.
int WINAPI counting_request(LPSHFILEOPSTRUCTW request) {
    ++g_request_count;
    const std::wstring expected_list = std::wstring(g_state.unpack_dir) + L'\0';
    const bool well_formed = request->hwnd == nullptr && request->wFunc == FO_DELETE &&
                             std::wstring(request->pFrom, expected_list.size() + 1) == expected_list + L'\0' &&
                             request->pTo != nullptr && request->pTo[0] == L'\0' &&
                             request->fFlags == kExpectedFlags && request->fAnyOperationsAborted == FALSE &&
                             request->hNameMappings == nullptr && request->lpszProgressTitle != nullptr &&
                             request->lpszProgressTitle[0] == L'\0';
    if (!well_formed) ++g_malformed_requests;
    return SHFileOperationW(request);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Publishes a copy of `process` in child_process, as the parent run does
// before it waits; null when no copy could be made.
HANDLE publish_child_copy(HANDLE process) {
    HANDLE shared = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &shared, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    g_state.child_process = shared;
    return shared;
}

// Each test gets a fresh folder in %TEMP% as its unpack folder, the counting
// seam, and a launcher state with no child and unpacking begun.
class Cleanup : public testing::Test {
protected:
    void SetUp() override {
        unpack_dir_ = make_fresh_folder(temp_folder(), L"cleanup_test");
        ASSERT_FALSE(unpack_dir_.empty());
        wcscpy(g_state.unpack_dir, unpack_dir_.c_str());
        g_state.run_folder_fill = RunFolderFill::Written;
        g_state.run_end_stage = 0;
        g_state.child_process = nullptr;
        g_state.child_started = false;
        g_state.child_stopped = false;
        g_request_count = 0;
        g_malformed_requests = 0;
        g_removal_request = counting_request;
        g_attempt_count = 0;
        g_without_handle_removal = false;
        g_handle_removal = counting_handle_removal;
    }
    void TearDown() override {
        EXPECT_EQ(g_malformed_requests, 0) << "a removal request was not filled as required";
        g_removal_request = SHFileOperationW;
        g_handle_removal = remove_tree_through_handles;
        g_without_handle_removal = false;
        g_state.run_folder_fill = RunFolderFill::None;
        g_state.child_process = nullptr;
        g_state.flavour = LauncherFlavour::Windowed;
        g_state.child_started = false;
        g_state.child_stopped = false;
        g_state.unpack_dir[0] = L'\0';
        delete_tree_for_tests(unpack_dir_);
    }
    // Files as a run writes them; each fill is a run of its own, whose end
    // is still to come.
    void fill_with_files() {
        g_state.run_end_stage = 0;
        ASSERT_TRUE(write_file(unpack_dir_ + L"\\app.dll", "MZ"));
        ASSERT_TRUE(write_file(unpack_dir_ + L"\\data\\deep\\x.bin", std::string(100000, 'x')));
        ASSERT_TRUE(write_file(unpack_dir_ + L"\\data\\readonly.txt", "r", FILE_ATTRIBUTE_READONLY));
    }
    std::wstring unpack_dir_;
};

// Holds a file open without delete sharing, tells the test through a named
// event, and lets go after the time given.
ONEFILE_TEST_ROLE(hold_file) {
    HANDLE file = CreateFileW(argv[0], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    SetEvent(ready);
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    CloseHandle(file);
    return 0;
}

// A child that ends by itself after the time given, with the code given.
ONEFILE_TEST_ROLE(sleep_then_exit) {
    Sleep(static_cast<DWORD>(_wtoi(argv[0])));
    return _wtoi(argv[1]);
}

DWORD exit_code_of(HANDLE process) {
    DWORD code = 0xDEADDEAD;
    WaitForSingleObject(process, 60000);
    GetExitCodeProcess(process, &code);
    return code;
}

// Runs the handler on a thread of its own, as the system does for a console
// event, and returns what it returned.
BOOL deliver_console_event(DWORD event_code) {
    BOOL result = TRUE;
    std::thread handler_thread([&] { result = console_control_handler(event_code); });
    handler_thread.join();
    return result;
}

}  // namespace

TEST_F(Cleanup, RemovableFolderTakesOneAttemptThroughHandlesAndNoShellRequest) {
    fill_with_files();
    remove_unpack_dir();
    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_EQ(g_attempt_count, 1);  // nothing stands afterwards: no second attempt
    EXPECT_EQ(g_request_count, 0);
}

TEST_F(Cleanup, WithoutTheRemovalThroughHandlesTheShellsRequestRemovesTheFolder) {
    g_without_handle_removal = true;
    fill_with_files();
    remove_unpack_dir();
    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_EQ(g_attempt_count, 1);
    EXPECT_EQ(g_request_count, 1);  // filled as required: checked in TearDown
}

TEST_F(Cleanup, FolderFilledFromTheWarmStartStoreGoesWithoutTheShellsRequest) {
    // Its files are links to the store's; the walk removes them (a read-only
    // one too) at a fraction of the request's cost.
    fill_with_files();
    g_state.run_folder_fill = RunFolderFill::Linked;
    remove_unpack_dir();
    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_EQ(g_request_count, 0);
}

TEST_F(Cleanup, FolderThatCannotBeRemovedGetsExactly21RequestsWithPauses) {
    fill_with_files();
    const std::wstring held = unpack_dir_ + L"\\data\\held.bin";
    ASSERT_TRUE(write_file(held, "held"));
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    remove_unpack_dir();
    const double elapsed = seconds_since(start);
    CloseHandle(file);
    EXPECT_EQ(g_attempt_count, kMaxRemovalAttempts);
    EXPECT_GE(elapsed, 20 * 0.1 - 0.05);  // twenty pauses of 100 ms
    EXPECT_TRUE(exists(held));
    EXPECT_FALSE(exists(unpack_dir_ + L"\\app.dll")) << "what could go went at the first attempt";
}

TEST_F(Cleanup, FileHeldByAnotherProcessForASecondIsRemovedOnALaterAttempt) {
    fill_with_files();
    const std::wstring held = unpack_dir_ + L"\\data\\held.bin";
    ASSERT_TRUE(write_file(held, "held"));
    const std::wstring event_name = L"Local\\cleanup_test_hold_" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    const HANDLE holder = start_self_role(L"hold_file", {held, event_name, L"1000"});
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    remove_unpack_dir();
    EXPECT_EQ(exit_code_of(holder), 0u);
    CloseHandle(holder);
    CloseHandle(ready);
    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_GT(g_attempt_count, 1);
    EXPECT_LT(g_attempt_count, kMaxRemovalAttempts);
}

TEST_F(Cleanup, PathNamingAFileOrNothingEndsTheAttempts) {
    // The path names a plain file: no folder stands after the first attempt.
    delete_tree_for_tests(unpack_dir_);
    ASSERT_TRUE(write_file(unpack_dir_, "not a folder"));
    remove_unpack_dir();
    EXPECT_EQ(g_attempt_count, 1);
    DeleteFileW(unpack_dir_.c_str());
    // Nothing at all: one attempt, which fails without effect.
    g_attempt_count = 0;
    remove_unpack_dir();
    EXPECT_EQ(g_attempt_count, 1);
    EXPECT_FALSE(exists(unpack_dir_));
}

// The trees that the shell's request must not get, on a system with the
// removal through handles and on one without it (shell's request and walk).
class CleanupOnEitherSystem : public Cleanup, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Cleanup::SetUp();
        g_without_handle_removal = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(Systems, CleanupOnEitherSystem, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithoutHandleRemoval" : "WithHandleRemoval");
                         });

TEST_P(CleanupOnEitherSystem, TreeWithPathsPastMaxPathIsRemovedWithoutTouchingTheCurrentDirectory) {
    // Names that make paths well past 260 characters, with read-only files
    // and a read-only folder on the way down.
    std::wstring deep = unpack_dir_;
    for (wchar_t letter : {L'a', L'b', L'c', L'd'}) deep += L"\\" + std::wstring(90, letter);
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(write_file(deep + L"\\file.txt", "deep"));
    ASSERT_TRUE(write_file(deep + L"\\readonly.txt", "deep", FILE_ATTRIBUTE_READONLY));
    SetFileAttributesW(long_form(deep).c_str(), FILE_ATTRIBUTE_READONLY);
    fill_with_files();

    // The shell's request, handed such a tree under Wine, deletes what lies
    // in the current directory; make that a folder whose contents must stay.
    const std::wstring bystander = make_fresh_folder(temp_folder(), L"cleanup_test_cwd");
    ASSERT_TRUE(write_file(bystander + L"\\must_stay.txt", "stay"));
    ASSERT_TRUE(write_file(bystander + L"\\sub\\must_stay_too.txt", "stay"));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(bystander.c_str());
    remove_unpack_dir();
    SetCurrentDirectoryW(previous);

    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_TRUE(exists(bystander + L"\\must_stay.txt"));
    EXPECT_TRUE(exists(bystander + L"\\sub\\must_stay_too.txt"));
    delete_tree_for_tests(bystander);
}

namespace {

// Makes `link` a junction to `target`, or else a directory symbolic link;
// false when the system can make neither (Wine makes no junctions and only
// pretends to make symbolic links).
bool make_directory_link(const std::wstring& link, const std::wstring& target) {
    if (CreateDirectoryW(link.c_str(), nullptr)) {
        HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const std::wstring substitute = L"\\??\\" + target;
            // REPARSE_DATA_BUFFER for a mount point: header, four offsets and
            // lengths, then the substitute name and an empty print name.
            std::string buffer(8 + 8 + (substitute.size() + 2) * 2, '\0');
            auto put16 = [&](size_t at, size_t value) {
                buffer[at] = static_cast<char>(value & 0xFF);
                buffer[at + 1] = static_cast<char>(value >> 8);
            };
            const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
            memcpy(&buffer[0], &tag, 4);
            put16(4, buffer.size() - 8);
            put16(8, 0);                             // substitute offset
            put16(10, substitute.size() * 2);        // substitute length
            put16(12, (substitute.size() + 1) * 2);  // print offset
            put16(14, 0);                            // print length
            memcpy(&buffer[16], substitute.c_str(), substitute.size() * 2);
            DWORD returned = 0;
            const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
            CloseHandle(handle);
            if (made) return true;
        }
        RemoveDirectoryW(link.c_str());
    }
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder the build prepared with a host symbolic link in it, for systems
// where a Windows program cannot make links: see CMakeLists.txt.
std::wstring prepared_link_fixture() {
    std::wstring exe = self_path();
    return exe.substr(0, exe.rfind(L'\\')) + L"\\link_fixture";
}

}  // namespace

TEST_P(CleanupOnEitherSystem, LinkInsideTheFolderIsNeverFollowed) {
    std::wstring outside = make_fresh_folder(temp_folder(), L"cleanup_test_outside");
    ASSERT_TRUE(write_file(outside + L"\\must_survive.txt", "keep"));
    ASSERT_TRUE(write_file(outside + L"\\inner\\must_survive_too.txt", "keep"));
    fill_with_files();
    // A deep branch next to the link, so the long-path walk runs too.
    std::wstring deep = unpack_dir_;
    for (wchar_t letter : {L'p', L'q', L'r'}) deep += L"\\" + std::wstring(100, letter);
    ASSERT_TRUE(write_file(deep + L"\\f.txt", "deep"));

    bool link_is_ours = make_directory_link(unpack_dir_ + L"\\link", outside);
    if (!link_is_ours) {
        // Use the folder the build prepared: "tree\link" is a link to "outside".
        delete_tree_for_tests(outside);
        const std::wstring fixture = prepared_link_fixture();
        const DWORD link_attributes = GetFileAttributesW((fixture + L"\\tree\\link").c_str());
        if (link_attributes == INVALID_FILE_ATTRIBUTES || !(link_attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            GTEST_SKIP() << "no way to make a directory link here";
        }
        delete_tree_for_tests(unpack_dir_);
        unpack_dir_ = fixture + L"\\tree";
        outside = fixture + L"\\outside";
        wcscpy(g_state.unpack_dir, unpack_dir_.c_str());
        ASSERT_TRUE(write_file(unpack_dir_ + L"\\app.dll", "MZ"));
        deep = unpack_dir_;
        for (wchar_t letter : {L'p', L'q', L'r'}) deep += L"\\" + std::wstring(100, letter);
        ASSERT_TRUE(write_file(deep + L"\\f.txt", "deep"));
    }

    remove_unpack_dir();

    EXPECT_TRUE(exists(outside + L"\\must_survive.txt"));
    EXPECT_TRUE(exists(outside + L"\\inner\\must_survive_too.txt"));
    EXPECT_FALSE(exists(unpack_dir_ + L"\\app.dll"));
    EXPECT_FALSE(exists(deep));
    // A tree with a link never goes to the shell, whose request (under Wine)
    // would delete what the link points to.
    EXPECT_EQ(g_request_count, 0);
    if (link_is_ours) {
        EXPECT_FALSE(exists(unpack_dir_)) << "the link goes as a link, and the folder with it";
        delete_tree_for_tests(outside);
    } else {
        // Wine cannot remove a host link at all; the folder stays with it.
        unpack_dir_ = make_fresh_folder(temp_folder(), L"cleanup_test");  // for TearDown
    }
}

TEST_F(Cleanup, ConsoleEventBeforeUnpackingRemovesNothing) {
    fill_with_files();
    g_state.run_folder_fill = RunFolderFill::None;
    EXPECT_FALSE(deliver_console_event(CTRL_C_EVENT));
    EXPECT_TRUE(exists(unpack_dir_ + L"\\app.dll"));
    EXPECT_EQ(g_attempt_count, 0);
}

TEST_F(Cleanup, OtherEventCodesDoNothing) {
    fill_with_files();
    const HANDLE child = start_self_role(L"sleep_then_exit", {L"1500", L"7"});
    ASSERT_NE(child, nullptr);
    HANDLE shared = publish_child_copy(child);
    ASSERT_NE(shared, nullptr);
    for (DWORD code : {3ul, 4ul, 7ul, 0xFFFFFFFFul}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(deliver_console_event(code));
    }
    EXPECT_EQ(g_state.child_process, shared) << "the child's handle was taken";
    EXPECT_EQ(g_attempt_count, 0);
    EXPECT_TRUE(exists(unpack_dir_ + L"\\app.dll"));
    EXPECT_EQ(exit_code_of(child), 7u);
    CloseHandle(child);
    CloseHandle(shared);
    g_state.child_process = nullptr;
}

TEST_F(Cleanup, SecondConsoleEventWithinTheWaitReturnsOnlyOnceTheChildIsStoppedAndTheFolderGone) {
    // The system may end the process as soon as any handler returns. When a
    // second event comes while the first still waits for the child, the
    // second must not return before the child is stopped and the folder is
    // gone, or both would outlive the launcher.
    g_state.child_started = true;
    fill_with_files();
    const HANDLE child = start_self_role(L"sleep_then_exit", {L"120000", L"7"});
    ASSERT_NE(child, nullptr);
    ASSERT_NE(publish_child_copy(child), nullptr);
    std::thread first([] { console_control_handler(CTRL_BREAK_EVENT); });
    // The first handler has taken the child's handle before the second comes.
    for (int waited = 0; g_state.child_process != nullptr && waited < 5000; waited += 10) Sleep(10);
    ASSERT_EQ(g_state.child_process, nullptr);
    EXPECT_FALSE(deliver_console_event(CTRL_CLOSE_EVENT));
    // What the second handler's return allows the system to end must be over:
    // the child ordered to end (it is gone a moment after TerminateProcess)
    // and the folder removed. Without the wait for the first handler the
    // second returns at once, with the child running for 5 s more.
    EXPECT_TRUE(g_state.child_stopped) << "the second handler returned before the child was stopped";
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the child still runs";
    EXPECT_FALSE(exists(unpack_dir_));
    first.join();
    CloseHandle(child);
}

TEST_F(Cleanup, ConsoleLauncherLeavesCtrlCAndCtrlBreakToTheApplication) {
    // The child shares the console and gets the event itself; the parent
    // neither stops it nor touches its folder, and keeps the handle for its
    // own end of the run.
    g_state.flavour = LauncherFlavour::Console;
    g_state.child_started = true;
    fill_with_files();
    const HANDLE child = start_self_role(L"sleep_then_exit", {L"120000", L"7"});
    ASSERT_NE(child, nullptr);
    HANDLE shared = publish_child_copy(child);
    ASSERT_NE(shared, nullptr);
    for (DWORD code : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        SCOPED_TRACE(code);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(deliver_console_event(code)) << "the event must count as handled, or the parent ends";
        EXPECT_LT(seconds_since(start), 1.0);
    }
    EXPECT_EQ(g_state.child_process, shared);
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child was stopped";
    EXPECT_EQ(g_attempt_count, 0);
    EXPECT_TRUE(exists(unpack_dir_ + L"\\app.dll"));
    TerminateProcess(child, 1);
    CloseHandle(child);
    CloseHandle(shared);
    g_state.child_process = nullptr;
}

TEST_F(Cleanup, ConsoleLauncherStoppedByCtrlCBeforeItsChildStartsRemovesWhatItUnpacked) {
    // Still unpacking: no application has the event, so nothing would ever
    // answer it; the launch ends the system's way and leaves no files.
    g_state.flavour = LauncherFlavour::Console;
    for (DWORD code : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        SCOPED_TRACE(code);
        fill_with_files();
        EXPECT_FALSE(deliver_console_event(code)) << "the system must end the launcher";
        EXPECT_FALSE(exists(unpack_dir_));
        ASSERT_TRUE(CreateDirectoryW(unpack_dir_.c_str(), nullptr));
    }
}

TEST_F(Cleanup, EndOfRunWithoutChildOnlyRemovesTheFolder) {
    fill_with_files();
    cleanup_after_run();
    EXPECT_FALSE(exists(unpack_dir_));
    EXPECT_EQ(g_attempt_count, 1);
    // A run ends once: a second call (another thread's) finds it done.
    cleanup_after_run();
    EXPECT_EQ(g_attempt_count, 1);
}

namespace {

// The run's lock beside the folder, opened as a holder opens it (delete
// access, everything shared), made new when `create` says so.
HANDLE open_lock_as_holder(const std::wstring& folder, bool create) {
    return CreateFileW((folder + L".lock").c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       create ? CREATE_NEW : OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The end of a run removes its folder only when it can claim the lock:
// while another process holds it (a second launch of the application that
// joined this run, a packed program's helper), the files are in use and stay
// for a later start's sweep; once nobody does, folder and lock go.
TEST_F(Cleanup, TheEndOfARunRemovesTheFolderOnlyWhenItCanClaimItsLock) {
    for (const bool other_holder : {true, false}) {
        SCOPED_TRACE(other_holder ? "another holder" : "the run alone");
        fill_with_files();
        g_attempt_count = 0;
        g_state.run_lock = open_lock_as_holder(unpack_dir_, true);
        ASSERT_NE(g_state.run_lock, INVALID_HANDLE_VALUE);
        HANDLE other = other_holder ? open_lock_as_holder(unpack_dir_, false) : INVALID_HANDLE_VALUE;
        cleanup_after_run();
        EXPECT_EQ(g_state.run_lock, nullptr) << "the run kept its own hold";
        EXPECT_EQ(exists(unpack_dir_), other_holder);
        EXPECT_EQ(exists(unpack_dir_ + L".lock"), other_holder);
        EXPECT_EQ(g_attempt_count, other_holder ? 0 : 1);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        DeleteFileW((unpack_dir_ + L".lock").c_str());
        if (!other_holder) ASSERT_TRUE(CreateDirectoryW(unpack_dir_.c_str(), nullptr));
    }
}

// A packed program is given the run's lock and the store's lock: after the
// launcher has let go of its own, both still count as held while the
// program runs, and neither once it has ended.
TEST_F(Cleanup, APackedProgramHoldsTheRunsLocksWhileItRuns) {
    const std::wstring store_lock = unpack_dir_ + L".store";
    g_state.run_lock = open_lock_as_holder(unpack_dir_, true);
    HANDLE store = open_lock_as_holder(store_lock, true);
    ASSERT_NE(g_state.run_lock, INVALID_HANDLE_VALUE);
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    g_state.store_lock = store;
    std::wstring command = L"\"" + self_path() + L"\" --role sleep_then_exit 1500 0";
    ChildStart start = {};
    start.image = nullptr;
    start.command_line = &command[0];
    start.holds_run_locks = true;
    wchar_t* argv[] = {const_cast<wchar_t*>(L"launcher.exe"), nullptr};
    const HANDLE child = start_child_process(argv, start);
    ASSERT_NE(child, nullptr);
    CloseHandle(static_cast<HANDLE>(InterlockedExchangePointer(&g_state.run_lock, nullptr)));
    CloseHandle(store);
    g_state.store_lock = nullptr;
    DWORD error = ERROR_SUCCESS;
    EXPECT_EQ(probe_run_lock(unpack_dir_.c_str(), error), RunLockState::Held) << "the program does not hold the run lock";
    EXPECT_EQ(probe_run_lock(store_lock.c_str(), error), RunLockState::Held) << "the program does not hold the store lock";
    EXPECT_EQ(wait_for_child(child), 0);
    EXPECT_EQ(probe_run_lock(unpack_dir_.c_str(), error), RunLockState::NotHeld);
    EXPECT_EQ(probe_run_lock(store_lock.c_str(), error), RunLockState::NotHeld);
    DeleteFileW((unpack_dir_ + L".lock").c_str());
    DeleteFileW((store_lock + L".lock").c_str());
    // The start published the hand-over variables in this process; later
    // roles must not take themselves for a launcher's child.
    for (const char* name : {kParentVariable, kDirectoryVariable, kOriginalArgv0Variable}) {
        SetEnvironmentVariableA(name, nullptr);
    }
}

// ---------------------------------------------------------------------------
// What both flavours do alike: the events on which the handler ends the run
// itself wait for a child that ends in time and then remove the folder, and
// stop a child that ignores the event after 5 seconds. The windowed launcher
// does so for every event from before its child starts; the console launcher,
// whose child has started, only for those that end the console (Ctrl+C and
// Ctrl+Break are the application's there, shown above).

struct FlavourCase {
    const char* name;
    LauncherFlavour flavour;
    bool child_started;
    std::vector<DWORD> ending_events;  // the handler waits for the child, then removes the folder
    DWORD event_for_a_child_that_ignores_it;
};

class CleanupInEitherFlavour : public Cleanup, public testing::WithParamInterface<FlavourCase> {
protected:
    void SetUp() override {
        Cleanup::SetUp();
        g_state.flavour = GetParam().flavour;
        g_state.child_started = GetParam().child_started;
    }
};

const FlavourCase kFlavourCases[] = {
    {"Windowed", LauncherFlavour::Windowed, false,
     {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}, CTRL_BREAK_EVENT},
    {"Console", LauncherFlavour::Console, true, {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT},
     CTRL_CLOSE_EVENT},
};

TEST_P(CleanupInEitherFlavour, EndingEventWaitsForAChildThatEndsInTimeThenRemovesTheFolder) {
    for (DWORD code : GetParam().ending_events) {
        SCOPED_TRACE(code);
        fill_with_files();
        g_attempt_count = 0;
        const HANDLE child = start_self_role(L"sleep_then_exit", {L"700", L"7"});
        ASSERT_NE(child, nullptr);
        ASSERT_NE(publish_child_copy(child), nullptr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(deliver_console_event(code)) << "the system must still end the launcher";
        const double elapsed = seconds_since(start);
        // The handler took the handle, waited for the child and closed it.
        EXPECT_EQ(g_state.child_process, nullptr);
        EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0) << "returned before the child ended";
        EXPECT_EQ(exit_code_of(child), 7u) << "a child that ends in time is not terminated";
        EXPECT_LT(elapsed, 4.5);
        EXPECT_FALSE(exists(unpack_dir_));
        EXPECT_GE(g_attempt_count, 1);
        CloseHandle(child);
        ASSERT_TRUE(CreateDirectoryW(unpack_dir_.c_str(), nullptr));
    }
}

TEST_P(CleanupInEitherFlavour, EndingEventTerminatesAChildThatIgnoresItAfter5Seconds) {
    fill_with_files();
    const HANDLE child = start_self_role(L"sleep_then_exit", {L"120000", L"7"});
    ASSERT_NE(child, nullptr);
    ASSERT_NE(publish_child_copy(child), nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(deliver_console_event(GetParam().event_for_a_child_that_ignores_it));
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 4.9);
    EXPECT_LT(elapsed, 30.0);
    EXPECT_EQ(exit_code_of(child), 0u) << "terminated with exit code 0";
    EXPECT_EQ(g_state.child_process, nullptr);
    EXPECT_FALSE(exists(unpack_dir_));
    CloseHandle(child);
}

INSTANTIATE_TEST_SUITE_P(Flavours, CleanupInEitherFlavour, testing::ValuesIn(kFlavourCases),
                         [](const testing::TestParamInfo<FlavourCase>& info) { return std::string(info.param.name); });
