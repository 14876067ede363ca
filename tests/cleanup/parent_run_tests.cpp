// The parent's end of a run with a real child: a console event arriving on
// a thread of its own while the main thread waits for the child, and a
// folder that cannot be removed.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "child/child_process.h"
#include "cleanup/cleanup.h"
#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

// The parent's end of a run: this test program plays both processes. Started
// as the parent it starts this program again with the
// same command line; that second process finds QAVRIN_ONEFILE_PARENT set and
// plays the child.
//
//   --role parent_run <folder> <child ms> <child code> <event after ms or -1>

namespace {
std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 || length >= 32768 ? L"" : std::wstring(value, length);
}
}  // namespace

ONEFILE_TEST_ROLE(parent_run) {
    if (!variable(L"QAVRIN_ONEFILE_PARENT").empty()) {
        Sleep(static_cast<DWORD>(_wtoi(argv[1])));
        return _wtoi(argv[2]);
    }
    wcscpy(g_state.unpack_dir, argv[0]);
    g_state.run_folder_fill = RunFolderFill::Written;
    const int event_after = _wtoi(argv[3]);
    std::thread event_thread;
    if (event_after >= 0) {
        // As the system does for Ctrl+C: the handler on a thread of its own
        // while the main thread waits for the child.
        event_thread = std::thread([event_after] {
            Sleep(static_cast<DWORD>(event_after));
            console_control_handler(CTRL_C_EVENT);
        });
    }
    // The parent's end of a run, as the start-up sequence runs it.
    const int32_t exit_code = wait_for_child(start_child_process(argv, library_child_start()));
    cleanup_after_run();
    if (event_thread.joinable()) event_thread.join();
    return exit_code;
}

namespace {

struct ParentRun {
    ProcessResult run;
    double seconds;
};

ParentRun run_parent(const std::wstring& folder, int child_ms, int child_code, int event_after_ms) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult run = run_self_role(L"parent_run", {folder, std::to_wstring(child_ms), std::to_wstring(child_code),
                                                      std::to_wstring(event_after_ms)});
    return {run, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace

TEST(ParentRun, ConsoleEventWhileTheChildRunsLetsTheChildFinishAndKeepsItsCode) {
    const std::wstring folder = make_fresh_folder(temp_folder(), L"child_test");
    ASSERT_TRUE(write_file(folder + L"\\app.dll", "MZ"));
    ParentRun parent = run_parent(folder, 1500, 7, 300);
    EXPECT_EQ(parent.run.exit_code, 7u) << parent.run.err;
    EXPECT_LT(parent.seconds, 4.5) << "the child was not made to wait for the 5 s limit";
    EXPECT_FALSE(exists(folder));
    delete_tree_for_tests(folder);
}

TEST(ParentRun, ConsoleEventTerminatesAChildThatRunsOnAndTheParentStillCleansUp) {
    const std::wstring folder = make_fresh_folder(temp_folder(), L"child_test");
    ASSERT_TRUE(write_file(folder + L"\\app.dll", "MZ"));
    ParentRun parent = run_parent(folder, 120000, 7, 300);
    EXPECT_EQ(parent.run.exit_code, 0u) << "terminated with exit code 0";
    EXPECT_GE(parent.seconds, 5.0);
    EXPECT_LT(parent.seconds, 60.0);
    EXPECT_FALSE(exists(folder));
    delete_tree_for_tests(folder);
}

TEST(ParentRun, ExitCodePassesThroughWhenTheFolderCannotBeRemoved) {
    const std::wstring folder = make_fresh_folder(temp_folder(), L"child_test");
    const std::wstring held = folder + L"\\held.bin";
    ASSERT_TRUE(write_file(held, "held"));
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ParentRun parent = run_parent(folder, 0, -5, -1);
    CloseHandle(file);
    EXPECT_EQ(parent.run.exit_code, static_cast<uint32_t>(-5));
    EXPECT_GE(parent.seconds, 2.0) << "twenty pauses between the removal attempts";
    EXPECT_TRUE(exists(held));
    delete_tree_for_tests(folder);
}
