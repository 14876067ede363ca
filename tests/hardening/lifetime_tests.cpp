// Nothing outlives a launch: the application's process ends with the
// launcher however the launcher ends, processes the application starts on
// their own live on, leftovers of ended runs go at a later start, and
// nothing of a live run (or of anything that is not an ended run of this
// launcher) is ever touched. The session's end reaches the hidden window.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/hardening_support.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "tests/support/workspace.h"

namespace {

constexpr DWORD kChildGoneMilliseconds = 1000;
constexpr DWORD kWaitMilliseconds = 60000;
constexpr DWORD kPollMilliseconds = 10;
constexpr uint32_t kKilledCode = 0x0DEADC0D;
constexpr uint32_t kTokenCode = 23;
constexpr size_t kDataSize = 100000;
constexpr wchar_t kDataFile[] = L"data\\scanned.bin";
// Written by the application's started process once it runs; it then stays
// until this file appears.
constexpr wchar_t kLingerDone[] = L"\\linger.done";

const std::vector<BundleEntry>& application() {
    static const std::vector<BundleEntry> entries = {{L"hardening_app.dll", hardening_app_library()},
                                                     {kDataFile, std::string(kDataSize, 's')}};
    return entries;
}

Workspace make_workspace(const std::wstring& stem, const std::wstring& temp = L"") {
    const Workspace workspace = new_workspace(stem, {L"launcher.exe", temp});
    EXPECT_TRUE(make_launcher_with_bundle(workspace.exe, make_bundle(application())));
    return workspace;
}

// A launch that runs to its end in "token" mode, and with it the sweep.
ProcessResult sweeping_launch(const Workspace& workspace) {
    return launch(workspace.exe, {L"token", L"sweep", std::to_wstring(kTokenCode)},
                  with_temp_folder(workspace.temp));
}

// The launcher's process id, from its unpack folder's name "onefile_<pid>_<time>".
DWORD parent_id_of(const std::wstring& run_folder) {
    const std::wstring name = run_folder.substr(run_folder.rfind(L'\\') + 1);
    return static_cast<DWORD>(std::stoul(name.substr(name.find(L'_') + 1)));
}

bool process_ends_within(HANDLE process, DWORD milliseconds) {
    return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
}

std::wstring linger_command(const std::wstring& base) {
    return quote_argument(self_path()) + L" --role linger " + quote_argument(base + kLingerDone);
}

// A run folder as an earlier launch leaves it: files, and its lock file
// (released) beside it unless `with_lock` is false.
void plant_ended_run(const std::wstring& temp, const std::wstring& name, bool with_lock = true) {
    ASSERT_TRUE(write_file(temp + L"\\" + name + L"\\hardening_app.dll", "MZ"));
    ASSERT_TRUE(write_file(temp + L"\\" + name + L"\\" + kDataFile, std::string(1000, 'd')));
    if (with_lock) ASSERT_TRUE(write_file(temp + L"\\" + name + L".lock", ""));
}

HANDLE open_process(DWORD id) {
    return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
}

}  // namespace

// A process the application starts: waits until a file appears (two minutes at most).
ONEFILE_TEST_ROLE(linger) {
    for (DWORD waited = 0; argc > 0 && !exists(argv[0]) && waited < 2 * kWaitMilliseconds;
         waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    return 0;
}

// Holds a file open without delete sharing until a second file appears:
// hold_until <file> <marker written once open> <release file>.
ONEFILE_TEST_ROLE(hold_until) {
    if (argc < 3) return 2;
    HANDLE file = CreateFileW(argv[0], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    write_file(argv[1], "open");
    for (DWORD waited = 0; !exists(argv[2]) && waited < 2 * kWaitMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    CloseHandle(file);
    return 0;
}

namespace {

// Kills the launcher's process, whose handle and unpack folder are given, the
// way a test chooses; false when it could not.
using HardKill = std::function<bool(HANDLE parent, const Workspace& workspace)>;

// The launcher is ended from outside while its application runs: the
// application must end with it at once, the application's own process must
// live on, and the folder stays until the next start sweeps it, which leaves
// a live run's folder alone.
void check_hard_kill(const std::wstring& stem, const HardKill& kill) {
    const Workspace workspace = make_workspace(stem);
    ASSERT_TRUE(exists(workspace.exe));
    PausedLaunch killed(workspace.exe, workspace.base, with_temp_folder(workspace.temp),
                        linger_command(workspace.base));
    ASSERT_TRUE(killed.wait_until_running());
    const std::wstring killed_folder = folder_of(killed.library_path());
    HANDLE application = open_process(killed.application_process_id());
    HANDLE started = open_process(killed.started_process_id());
    HANDLE parent = open_process(parent_id_of(killed_folder));
    ASSERT_NE(application, nullptr);
    ASSERT_NE(started, nullptr);
    ASSERT_NE(parent, nullptr);

    ASSERT_TRUE(kill(parent, workspace));
    EXPECT_TRUE(process_ends_within(parent, kWaitMilliseconds));
    EXPECT_TRUE(process_ends_within(application, kChildGoneMilliseconds)) << "the application outlived its launcher";
    EXPECT_FALSE(process_ends_within(started, 0)) << "the application's own process was ended with it";
    killed.finish();
    EXPECT_TRUE(exists(killed.library_path())) << "nobody was left to remove the folder";
    EXPECT_TRUE(exists(killed_folder + L".lock"));

    // A live run next to it, started from its own folder so that it has a
    // handshake of its own.
    const std::wstring live_base = workspace.base + L"\\live";
    ASSERT_TRUE(CreateDirectoryW(live_base.c_str(), nullptr));
    PausedLaunch live(workspace.exe, live_base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(live.wait_until_running());
    const std::wstring live_folder = folder_of(live.library_path());
    const FileTree live_files = read_tree(live_folder);

    const ProcessResult sweeper = sweeping_launch(workspace);
    EXPECT_EQ(sweeper.exit_code, kTokenCode) << sweeper.out << sweeper.err;
    EXPECT_FALSE(exists(killed_folder)) << "the ended run's folder was not swept";
    EXPECT_FALSE(exists(killed_folder + L".lock"));
    EXPECT_EQ(read_tree(live_folder), live_files) << "the live run's files were touched";
    EXPECT_TRUE(exists(live_folder + L".lock"));

    live.release();
    EXPECT_EQ(live.finish().exit_code, 0u);
    EXPECT_FALSE(process_ends_within(started, 0));
    write_file(workspace.base + kLingerDone, "done");
    EXPECT_TRUE(process_ends_within(started, kWaitMilliseconds));
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    for (HANDLE handle : {application, started, parent}) CloseHandle(handle);
    delete_tree_for_tests(workspace.base);
}

// Where tests/hardening/linux_kill_test.sh takes requests to kill a process
// from the Linux side (a folder below this program's); empty when this
// program runs without it.
std::wstring linux_kill_requests() {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ONEFILE_LINUX_KILL_REQUESTS", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return test_program_folder() + L"\\" + std::wstring(folder, length);
}

// Asks the script to send SIGKILL to the Linux process of the launcher
// started from `exe` (the first started of the processes with that image:
// the launcher, not its child), and waits for its answer.
bool kill_from_linux(const std::wstring& requests, const std::wstring& exe) {
    const std::wstring answer_file = requests + L"\\answer";
    if (!write_file(requests + L"\\request", narrow(exe))) {
        ADD_FAILURE() << "cannot write the request into " << narrow(requests);
        return false;
    }
    for (DWORD waited = 0; !exists(answer_file) && waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    const std::string answer = read_whole_file(answer_file);
    EXPECT_EQ(answer.rfind("killed", 0), 0u) << "the script answered: " << answer;
    return answer.rfind("killed", 0) == 0;
}

}  // namespace

TEST(Lifetime, HardKillEndsTheChildAtOnceAndTheNextStartSweepsOnlyTheEndedRun) {
    check_hard_kill(L"hard_kill", [](HANDLE parent, const Workspace&) {
        if (!TerminateProcess(parent, kKilledCode)) return false;
        DWORD code = 0;
        WaitForSingleObject(parent, kWaitMilliseconds);
        EXPECT_TRUE(GetExitCodeProcess(parent, &code));
        EXPECT_EQ(code, kKilledCode);
        return true;
    });
}

// A Wine process killed with SIGKILL ends without any of its code running,
// as a crash or a killed process does on Windows. Only the script can do
// it, so the test runs there (see the CMake file) and is skipped elsewhere.
TEST(Lifetime, WineProcessKilledFromLinuxEndsTheChildAtOnceAndTheNextStartSweepsOnlyTheEndedRun) {
    const std::wstring requests = linux_kill_requests();
    if (requests.empty()) GTEST_SKIP() << "needs tests/hardening/linux_kill_test.sh to send the signal";
    check_hard_kill(L"linux_kill", [&](HANDLE, const Workspace& workspace) {
        return kill_from_linux(requests, workspace.exe);
    });
}

TEST(Lifetime, ProcessTheApplicationStartsOutlivesANormalEnd) {
    const Workspace workspace = make_workspace(L"detached");
    PausedLaunch run(workspace.exe, workspace.base, with_temp_folder(workspace.temp),
                     linger_command(workspace.base));
    ASSERT_TRUE(run.wait_until_running());
    HANDLE started = open_process(run.started_process_id());
    ASSERT_NE(started, nullptr);
    run.release();
    const ProcessResult result = run.finish();
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_FALSE(process_ends_within(started, 500)) << "the application's own process ended with the launch";
    write_file(workspace.base + kLingerDone, "done");
    EXPECT_TRUE(process_ends_within(started, kWaitMilliseconds));
    CloseHandle(started);
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

TEST(Lifetime, SweepTakesEndedRunsOfThisTemplateOnlyAndLinksAsLinks) {
    // The build left a link "onefile_1_2" (with a lock file) pointing at a
    // folder with files beside this temporary folder: Wine cannot make one.
    const std::wstring fixture = test_program_folder() + L"\\lifetime_fixture";
    const std::wstring temp = fixture + L"\\temp";
    const std::wstring link = temp + L"\\onefile_1_2";
    const DWORD link_attributes = GetFileAttributesW(link.c_str());
    const bool have_link = link_attributes != INVALID_FILE_ATTRIBUTES &&
                           (link_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const FileTree outside = read_tree(fixture + L"\\outside");
    const Workspace workspace = make_workspace(L"sweep_rules", temp);

    plant_ended_run(temp, L"onefile_11_22");                      // ended: goes
    plant_ended_run(temp, L"onefile_33_44", false);               // no lock: stays
    plant_ended_run(temp, L"onefile_55_x");                       // not a run's name: stays
    plant_ended_run(temp, L"other_66_77");                        // another template: stays
    plant_ended_run(temp, L"onefile_88_99");                      // lock held below: stays
    ASSERT_TRUE(write_file(temp + L"\\onefile_12_34.lock", ""));  // a lock alone: goes
    HANDLE held = CreateFileW((temp + L"\\onefile_88_99.lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    // Each start has a time budget for its sweep, which a loaded machine may
    // use up early: a few starts, until one leaves the folder as it found it.
    std::vector<std::wstring> before;
    for (int start = 0; start < 4 && names_in(temp) != before; ++start) {
        before = names_in(temp);
        const ProcessResult sweeper = sweeping_launch(workspace);
        EXPECT_EQ(sweeper.exit_code, kTokenCode) << sweeper.out << sweeper.err;
    }
    CloseHandle(held);

    std::vector<std::wstring> expected = {L"onefile_33_44", L"onefile_55_x", L"onefile_55_x.lock",
                                          L"onefile_88_99", L"onefile_88_99.lock", L"other_66_77",
                                          L"other_66_77.lock"};
    // Wine cannot remove a host link at all: there the link stays, and so
    // does its lock, for a later start to try again.
    if (exists(link)) expected.insert(expected.begin(), {L"onefile_1_2", L"onefile_1_2.lock"});
    std::vector<std::wstring> left = names_in(temp);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_tree(temp + L"\\onefile_33_44").size(), 2u);
    EXPECT_EQ(read_tree(temp + L"\\onefile_88_99").size(), 2u);
    ASSERT_TRUE(have_link) << "the build left no link fixture at " << narrow(link);
    EXPECT_FALSE(outside.empty());
    EXPECT_EQ(read_tree(fixture + L"\\outside"), outside) << "the sweep went through the link";
    for (const std::wstring& name : left) delete_tree_for_tests(temp + L"\\" + name);
    for (const std::wstring& name : names_in(temp)) DeleteFileW((temp + L"\\" + name).c_str());
    delete_tree_for_tests(workspace.base);
}

TEST(Lifetime, FolderHeldPastEveryRemovalAttemptStaysAndGoesAtTheNextStart) {
    const Workspace workspace = make_workspace(L"held_past_attempts");
    PausedLaunch run(workspace.exe, workspace.base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(run.wait_until_running());
    const std::wstring folder = folder_of(run.library_path());
    const std::wstring marker = workspace.base + L"\\holding";
    const std::wstring let_go = workspace.base + L"\\let_go";
    const HANDLE holder = start_self_role(L"hold_until", {folder + L"\\" + kDataFile, marker, let_go});
    ASSERT_NE(holder, nullptr);
    for (DWORD waited = 0; !exists(marker) && waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    ASSERT_TRUE(exists(marker));

    run.release();
    EXPECT_EQ(run.finish().exit_code, 0u);
    EXPECT_TRUE(exists(folder + L"\\" + kDataFile)) << "the held file went";
    EXPECT_TRUE(exists(folder + L".lock")) << "the lock went with the folder still there";

    write_file(let_go, "go");
    EXPECT_TRUE(process_ends_within(holder, kWaitMilliseconds));
    CloseHandle(holder);
    EXPECT_EQ(sweeping_launch(workspace).exit_code, kTokenCode);
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

TEST(Lifetime, SixteenSweepingLaunchesAtOnceKeepEveryLiveRunIntact) {
    constexpr int kLaunchesAtOnce = 16;
    constexpr int kEndedRuns = 24;
    const Workspace workspace = make_workspace(L"sweeping_at_once");
    for (int i = 0; i < kEndedRuns; ++i) {
        plant_ended_run(workspace.temp, L"onefile_9" + std::to_wstring(i) + L"_1234");
    }
    std::vector<ProcessResult> results(kLaunchesAtOnce);
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunchesAtOnce; ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(start, INFINITE);
            results[i] = launch(workspace.exe,
                                {L"check", kDataFile, std::to_wstring(kDataSize), std::to_wstring(100 + i)},
                                with_temp_folder(workspace.temp));
        });
    }
    SetEvent(start);
    for (auto& thread : threads) thread.join();
    CloseHandle(start);
    for (int i = 0; i < kLaunchesAtOnce; ++i) {
        EXPECT_EQ(results[i].exit_code, static_cast<uint32_t>(100 + i)) << "launch " << i << ": its files changed";
    }
    // Every live run removed its own folder and lock; of the ended runs only
    // planted ones may be left (the sweeps at once keep each other off a
    // folder, and each has its time budget), and later starts take them.
    std::vector<std::wstring> left = names_in(workspace.temp);
    for (const std::wstring& name : left) EXPECT_EQ(name.rfind(L"onefile_9", 0), 0u) << narrow(name);
    EXPECT_LT(left.size(), 2u * kEndedRuns) << "no sweep took anything";
    int later_starts = 0;
    for (; !names_in(workspace.temp).empty() && later_starts < kEndedRuns; ++later_starts) {
        EXPECT_EQ(sweeping_launch(workspace).exit_code, kTokenCode);
    }
    // At most 8 ended runs per start, fewer when the time budget runs out.
    EXPECT_LT(later_starts, kEndedRuns) << "a start swept nothing";
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

TEST(Lifetime, SessionEndStopsTheApplicationAndRemovesTheFolderBeforeTheWindowAnswers) {
    const Workspace workspace = make_workspace(L"session_end");
    PausedLaunch run(workspace.exe, workspace.base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(run.wait_until_running());
    const std::wstring folder = folder_of(run.library_path());
    const DWORD parent_id = parent_id_of(folder);
    HANDLE application = open_process(run.application_process_id());
    ASSERT_NE(application, nullptr);

    // The launcher's hidden window: found by its class and its process.
    HWND window = nullptr;
    for (DWORD waited = 0; window == nullptr && waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        HWND candidate = nullptr;
        while ((candidate = FindWindowExW(nullptr, candidate, L"QavrinOnefileSessionEnd", nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(candidate, &owner);
            if (owner == parent_id) window = candidate;
        }
        if (window == nullptr) Sleep(kPollMilliseconds);
    }
    ASSERT_NE(window, nullptr) << "no session-end window";
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "not a top-level window";

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(exists(folder)) << "asking is not ending";
    // The application ignores everything: after 5 s it is ended, and the
    // folder is gone by the time the window answers. The answer itself may
    // not come: once the application has ended, the launcher's main thread
    // cleans up too and may end the process first, which ends the send.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer);
    // Its end was ordered before the removal, which is not held up by it.
    EXPECT_TRUE(process_ends_within(application, kChildGoneMilliseconds)) << "the application still runs";
    EXPECT_FALSE(exists(folder)) << "the folder still stands";
    CloseHandle(application);
    run.finish();
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

