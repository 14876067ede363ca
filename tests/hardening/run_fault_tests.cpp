// Faults while a launch runs: the application's process ended from outside,
// and a file of the unpack folder held open by another process (as a virus
// scanner would) while the launcher removes the folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "tests/hardening/hardening_support.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "tests/support/workspace.h"

namespace {

constexpr uint32_t kExitCodeFromOutside = 0x0BADC0DE;
constexpr DWORD kHoldMilliseconds = 1000;
// The removal is retried for about two seconds; a hold of one second after
// it began must be waited out, so the launcher cannot end sooner.
constexpr auto kLeastWaitForTheHold = std::chrono::milliseconds(900);
constexpr DWORD kWaitMilliseconds = 60000;
constexpr DWORD kPollMilliseconds = 5;

const std::vector<BundleEntry>& application() {
    static const std::vector<BundleEntry> entries = {{L"hardening_app.dll", hardening_app_library()},
                                                     {L"data\\scanned.bin", std::string(100000, 's')}};
    return entries;
}

Workspace make_workspace(const std::wstring& stem) {
    const Workspace workspace = new_workspace(stem);
    EXPECT_TRUE(make_launcher_with_bundle(workspace.exe, make_bundle(application())));
    return workspace;
}

}  // namespace

// A scanner-like process: holds a file open without delete sharing, and keeps
// holding it for a while after the launcher's removal has begun:
// hold_file <file> <milliseconds> <marker written once the file is open>
//           <a file whose disappearance shows that the removal has begun>.
// Exit code 0 when the removal began while the file was held.
ONEFILE_TEST_ROLE(hold_file) {
    if (argc < 4) return 2;
    HANDLE file = CreateFileW(argv[0], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    if (!write_file(argv[2], "open")) return 4;
    DWORD waited = 0;
    while (exists(argv[3]) && waited < kWaitMilliseconds) {
        Sleep(kPollMilliseconds);
        waited += kPollMilliseconds;
    }
    const bool removal_began = !exists(argv[3]);
    Sleep(static_cast<DWORD>(_wtoi(argv[1])));
    CloseHandle(file);
    return removal_began ? 0 : 5;
}

TEST(RunFaults, ApplicationEndedFromOutsidePassesItsCodeThroughAndTheFolderGoes) {
    const Workspace workspace = make_workspace(L"ended_from_outside");
    ASSERT_TRUE(exists(workspace.exe));
    PausedLaunch run(workspace.exe, workspace.base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(run.wait_until_running());
    ASSERT_TRUE(exists(run.library_path()));

    HANDLE application = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.application_process_id());
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(TerminateProcess(application, kExitCodeFromOutside));
    WaitForSingleObject(application, kWaitMilliseconds);
    CloseHandle(application);

    const ProcessResult result = run.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, kExitCodeFromOutside);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{}) << "the unpack folder was not removed";
    delete_tree_for_tests(workspace.base);
}

TEST(RunFaults, FileHeldOpenForASecondDuringRemovalIsRemovedOnALaterAttempt) {
    const Workspace workspace = make_workspace(L"held_file");
    ASSERT_TRUE(exists(workspace.exe));
    PausedLaunch run(workspace.exe, workspace.base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(run.wait_until_running());
    const std::wstring held = folder_of(run.library_path()) + L"\\data\\scanned.bin";
    const std::wstring marker = workspace.base + L"\\holding";

    const HANDLE holder =
        start_self_role(L"hold_file", {held, std::to_wstring(kHoldMilliseconds), marker, run.library_path()});
    ASSERT_NE(holder, nullptr);
    for (int waited = 0; !exists(marker) && waited < 6000; ++waited) {
        ASSERT_NE(WaitForSingleObject(holder, 10), WAIT_OBJECT_0) << "the holder could not open the file";
    }
    ASSERT_TRUE(exists(marker));

    const auto released = std::chrono::steady_clock::now();
    run.release();
    const ProcessResult result = run.finish();
    const auto waited_for_removal = std::chrono::steady_clock::now() - released;

    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The removal began while the file was held (the holder saw the library
    // go), the launcher ended only after the holder had let go, and then the
    // folder was gone.
    EXPECT_EQ(WaitForSingleObject(holder, 0), WAIT_OBJECT_0);
    EXPECT_GE(waited_for_removal, kLeastWaitForTheHold);
    DWORD holder_code = 1;
    GetExitCodeProcess(holder, &holder_code);
    EXPECT_EQ(holder_code, 0u) << "the removal did not begin while the file was held";
    CloseHandle(holder);
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{}) << "the unpack folder was not removed";
    delete_tree_for_tests(workspace.base);
}
