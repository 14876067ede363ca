// Hostile neighbours, as whole launches under Wine: look-alike libraries
// planted where a classic search looks, a hand-over that names a folder
// made by hand, a child whose parent is killed while no job holds it, and
// files planted at the names of a run's lock and folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "common/settings_block.h"
#include "main/launcher_main.h"
#include "tests/hardening/hardening_support.h"
#include "tests/neighbours/neighbour_support.h"
#include "tests/support/import_patch.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "tests/support/workspace.h"

namespace {

constexpr uint32_t kFatalExitCode = 2;
constexpr uint32_t kTokenCode = 7;
constexpr DWORD kPollMilliseconds = 10;
constexpr DWORD kWaitMilliseconds = 60000;
constexpr DWORD kOutlivesMilliseconds = 1000;
constexpr DWORD kModuleNotFound = ERROR_MOD_NOT_FOUND;  // 126

std::string not_owned_message(const std::wstring& folder) {
    return "Error, unpack directory '" + narrow(folder) + "' already exists and is not owned by the current user.\r\n";
}

std::string token_output(const std::wstring& module) {
    return "token=neighbour\nmodule=" + narrow(module) + "\n";
}

// The launcher in a folder of its own, so that what a test plants beside it
// lies beside nothing else.
Workspace make_workspace(const std::wstring& stem, LauncherKind kind, const std::vector<BundleEntry>& entries) {
    const Workspace workspace = new_workspace(stem, {L"launcher\\launcher.exe"});
    EXPECT_TRUE(make_neighbour_launcher(kind, workspace.exe, make_bundle(entries)));
    return workspace;
}

// The in-place launchers' product folder and their one store (the bundle
// identity of a launcher linked by hand is zero).
std::wstring in_place_product() {
    wchar_t local[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    return std::wstring(local, length) + L"\\onefile\\warm-start\\" + widen(ONEFILE_DEFAULT_COMPANY_NAME) +
           L"\\Neighbour In Place";
}
std::wstring in_place_store() { return in_place_product() + L"\\0000000000000000\\files"; }

// The launcher's process id from its run folder's name "onefile_<pid>_<time>".
DWORD parent_id_of(const std::wstring& run_folder) {
    const std::wstring name = run_folder.substr(run_folder.rfind(L'\\') + 1);
    return static_cast<DWORD>(std::stoul(name.substr(name.find(L'_') + 1)));
}

}  // namespace

// --- Library search ------------------------------------------------------------

// Look-alikes of a bundled library (its.dll) and of one the bundle lacks
// (missing.dll) are planted beside the launcher, in the current folder, or
// in a folder on PATH; the application loads both by their bare names. The
// restricted search (the default) finds the bundled its.dll and no
// missing.dll wherever the look-alikes lie; the classic search (the setting
// the packing tool's --dll-search classic writes) finds the look-alikes, as
// every launcher did before the setting existed. A launcher that runs its
// application in place, from the warm-start store, follows its setting the
// same way.
TEST(LibrarySearch, LookAlikesBesideTheLauncherInTheCurrentFolderOrOnPathAreLoadedOnlyWithTheClassicSearch) {
    enum class Place { BesideLauncher, CurrentFolder, OnPath };
    struct Row {
        const char* what;
        LauncherKind kind;
        Place place;
    } const rows[] = {
        {"restricted, beside the launcher", LauncherKind::Default, Place::BesideLauncher},
        {"restricted, current folder", LauncherKind::Default, Place::CurrentFolder},
        {"restricted, on PATH", LauncherKind::Default, Place::OnPath},
        {"classic, beside the launcher", LauncherKind::Classic, Place::BesideLauncher},
        {"classic, current folder", LauncherKind::Classic, Place::CurrentFolder},
        {"classic, on PATH", LauncherKind::Classic, Place::OnPath},
        {"in place, restricted, beside the launcher", LauncherKind::InPlace, Place::BesideLauncher},
        {"in place, restricted, on PATH", LauncherKind::InPlace, Place::OnPath},
        {"in place, classic, beside the launcher", LauncherKind::InPlaceClassic, Place::BesideLauncher},
        {"in place, classic, current folder", LauncherKind::InPlaceClassic, Place::CurrentFolder},
    };
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Workspace workspace = make_workspace(L"library_search", row.kind, library_search_application());
        const std::wstring current = workspace.base + L"\\current";
        const std::wstring on_path = workspace.base + L"\\on_path";
        ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(on_path.c_str(), nullptr));
        const std::wstring planted = row.place == Place::BesideLauncher ? folder_of(workspace.exe)
                                     : row.place == Place::CurrentFolder ? current
                                                                         : on_path;
        for (const wchar_t* name : {L"its.dll", L"missing.dll"}) {
            ASSERT_TRUE(write_file(planted + L"\\" + name, built_file(std::wstring(L"apps\\planted\\") + name)));
        }
        ProcessOptions options = with_temp_folder(workspace.temp);
        options.current_directory = current;
        options.set_env.push_back(
            {L"PATH", on_path + L";" + windows + L"\\system32;" + windows});
        const ProcessResult run = launch(workspace.exe, {L"load", L"its.dll", L"missing.dll"}, options);
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        if (row.kind == LauncherKind::Default || row.kind == LauncherKind::InPlace) {
            // its.dll from the unpack folder (or the store's folder of files),
            // missing.dll from nowhere.
            const std::string prefix = "its.dll=bundled " + (row.kind == LauncherKind::Default
                                                                 ? narrow(workspace.temp) + "\\onefile_"
                                                                 : narrow(in_place_store()));
            EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
            const std::string rest = "\\its.dll\nmissing.dll=none " + std::to_string(kModuleNotFound) + "\n";
            EXPECT_NE(run.out.find(rest), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "its.dll=planted " + narrow(planted) + "\\its.dll\nmissing.dll=missing " +
                                   narrow(planted) + "\\missing.dll\n");
        }
        EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
        delete_tree_for_tests(workspace.base);
    }
    delete_tree_for_tests(in_place_product());
}

// --- A spoofed hand-over ---------------------------------------------------------

// The hand-over variables name a live process of this same launcher file
// (the marker holds) and a start time of the spoofer's choosing, so the
// child's folder name leads to a folder made by hand, holding the bundle's
// main library. Without a lock held by a live run beside it, nothing is
// loaded from it: the load failure message with the system's reason, and
// the folder stays as it was.
TEST(SpoofedHandOver, AFolderMadeByHandWithoutAHeldLockIsNotLoadedFrom) {
    const Workspace workspace = make_workspace(L"spoofed", LauncherKind::Default, pausing_application());
    const std::wstring live_base = workspace.base + L"\\live";
    ASSERT_TRUE(CreateDirectoryW(live_base.c_str(), nullptr));
    PausedLaunch live(workspace.exe, live_base, with_temp_folder(workspace.temp));
    ASSERT_TRUE(live.wait_until_running());
    const DWORD live_launcher = parent_id_of(folder_of(live.library_path()));

    struct Row {
        const char* what;
        bool lock_beside;
        DWORD error;
    } const rows[] = {
        {"no lock", false, ERROR_FILE_NOT_FOUND},
        {"a lock file nobody holds", true, ERROR_ACCESS_DENIED},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring start = L"1234" + std::to_wstring(++number);
        const std::wstring spoofed = workspace.temp + L"\\onefile_" + std::to_wstring(live_launcher) + L"_" + start;
        ASSERT_TRUE(write_file(spoofed + L"\\hardening_app.dll", built_file(L"apps\\hardening_app.dll")));
        if (row.lock_beside) ASSERT_TRUE(write_file(spoofed + L".lock", ""));
        const FileTree made_by_hand = read_tree(spoofed);

        ProcessOptions options = with_temp_folder(workspace.temp);
        options.set_env.push_back({L"QAVRIN_ONEFILE_PARENT", std::to_wstring(live_launcher)});
        options.set_env.push_back({L"QAVRIN_ONEFILE_START", start});
        const ProcessResult run = launch(workspace.exe, {L"token", L"neighbour", std::to_wstring(kTokenCode)}, options);
        EXPECT_EQ(run.exit_code, kFatalExitCode);
        EXPECT_EQ(run.out, "") << "the application ran from the folder made by hand";
        EXPECT_EQ(run.err, system_error_line("Error, load DLL.", row.error));
        EXPECT_EQ(read_tree(spoofed), made_by_hand);
        EXPECT_EQ(exists(spoofed + L".lock"), row.lock_beside);
        delete_tree_for_tests(spoofed);
        DeleteFileW((spoofed + L".lock").c_str());
    }
    EXPECT_EQ(live.finish().exit_code, 0u);
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

// --- A child outside any job -------------------------------------------------------

namespace {

BOOL WINAPI refuse_job(HANDLE, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

// launch_outside_any_job <application arguments>: this very program, made
// a launcher by a bundle attached to a copy of it, runs the launcher's
// start-up sequence on a system that refuses to put the child into a job
// (as one that allows no nested jobs does). The child, started by the same
// command line, runs the same role and becomes the application.
ONEFILE_TEST_ROLE(launch_outside_any_job) {
    ImportPatch no_job("AssignProcessToJobObject", reinterpret_cast<void*>(refuse_job));
    if (!no_job.active()) return 3;
    // argv[-1] is this role's name: the launcher's own argv[0].
    return launcher_main(argc + 1, argv - 1);
}

// The launcher is killed while its application runs outside any job, so
// the application lives on. It holds its run's lock itself, so the next
// start's sweep leaves the live run's files alone; once it has ended, a
// later start sweeps them.
TEST(ChildOutsideAnyJob, AParentKilledUnderALiveApplicationLeavesItsFilesToIt) {
    const std::wstring base = make_private_folder(L"outside_job");
    const std::wstring temp = base + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const std::wstring self_launcher = base + L"\\self-launcher.exe";
    ASSERT_TRUE(CopyFileW(self_path().c_str(), self_launcher.c_str(), FALSE));
    // A data file beside the library: the library is in use by the running
    // application and resists a removal anyway, the data file does not.
    std::vector<BundleEntry> entries = pausing_application();
    entries.push_back({L"data\\notes.txt", "the application's data"});
    ASSERT_TRUE(attach_bundle(self_launcher, make_bundle(entries)));
    const std::wstring ready = base + L"\\ready", go = base + L"\\go";
    const std::wstring command = quote_argument(self_launcher) + L" --role launch_outside_any_job pause " +
                                 quote_argument(ready) + L" " + quote_argument(go);
    ProcessOptions options = with_temp_folder(temp);
    options.application = self_launcher;
    auto killed = std::async(std::launch::async, [command, options] { return run_process(command, options); });
    for (DWORD waited = 0; !exists(ready) && waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
        ASSERT_NE(killed.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
            << "the launch ended early: " << killed.get().out << killed.get().err;
    }
    ASSERT_TRUE(exists(ready));
    Sleep(100);  // the file is renamed into place whole; its bytes are there
    const std::string bytes = read_whole_file(ready);
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    const DWORD application_id = static_cast<DWORD>(std::stoul(text.substr(0, text.find(L'\n'))));
    const std::wstring library = text.substr(text.find(L'\n') + 1, text.find(L'\n', text.find(L'\n') + 1) - text.find(L'\n') - 1);
    const std::wstring live_folder = folder_of(library);
    HANDLE application = OpenProcess(SYNCHRONIZE, FALSE, application_id);
    HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, parent_id_of(live_folder));
    ASSERT_NE(application, nullptr);
    ASSERT_NE(parent, nullptr);

    ASSERT_TRUE(TerminateProcess(parent, 1));
    EXPECT_EQ(WaitForSingleObject(parent, kWaitMilliseconds), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(application, kOutlivesMilliseconds), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the application ended with its launcher: it ran in a job after all";
    const FileTree live_files = read_tree(live_folder);
    ASSERT_FALSE(live_files.empty());

    // The next start sweeps while the application still runs.
    const Workspace sweeper = make_workspace(L"outside_job_sweeper", LauncherKind::Default, pausing_application());
    const auto sweep = [&] {
        return launch(sweeper.exe, {L"token", L"neighbour", std::to_wstring(kTokenCode)}, with_temp_folder(temp));
    };
    EXPECT_EQ(sweep().exit_code, kTokenCode);
    EXPECT_EQ(read_tree(live_folder), live_files) << "the sweep took the live application's files";
    EXPECT_TRUE(exists(live_folder + L".lock"));

    // Once the application has ended, its run counts as ended.
    write_file(go, "go");
    EXPECT_EQ(WaitForSingleObject(application, kWaitMilliseconds), WAIT_OBJECT_0);
    killed.wait();
    EXPECT_EQ(sweep().exit_code, kTokenCode);
    EXPECT_EQ(names_in(temp), std::vector<std::wstring>{});
    CloseHandle(application);
    CloseHandle(parent);
    delete_tree_for_tests(sweeper.base);
    delete_tree_for_tests(base);
}

// --- Locks and folders made new ------------------------------------------------------

// A launcher whose run folder has a fixed name ("{TEMP}\fixed_run"), so that
// a file or folder can be planted at the names of its lock and its folder
// before it starts. A file at the lock's name is refused with the
// unpack-folder message, and what was planted stays as it was, with nothing
// of the run beside it. A folder of the user's own at the run folder's name
// is used: the bundle's files go into it, a file there that another process
// keeps open fails the run with the open message naming it, and one that is
// let go of while the clean-up still tries goes with the folder.
TEST(MadeNew, ALockPlantedIsRefusedAndTheUsersOwnFolderIsUsedAsItStands) {
    const Workspace workspace = make_workspace(L"made_new", LauncherKind::Fixed, pausing_application());
    const std::wstring folder = workspace.temp + L"\\fixed_run";
    const std::wstring library = folder + L"\\hardening_app.dll";
    enum class Outcome { Refused, OpenFails, Runs };
    struct Row {
        const char* what;
        std::wstring planted;  // a file, or a folder holding one
        DWORD held_for_ms;     // how long another process keeps it open; 0: not held
        Outcome outcome;
    } const rows[] = {
        {"a file at the lock's name", folder + L".lock", 0, Outcome::Refused},
        {"the user's folder, the library held open", library, INFINITE, Outcome::OpenFails},
        {"the user's folder, a file let go of after a second", folder + L"\\left.txt", 1000, Outcome::Runs},
        {"nothing planted", L"", 0, Outcome::Runs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.planted.empty()) ASSERT_TRUE(write_file(row.planted, "planted"));
        const FileTree before = read_tree(workspace.temp);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.held_for_ms != 0) {
            // Neither written nor deleted by anyone else while it is open.
            held = CreateFileW(row.planted.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::future<void> release;
        if (row.held_for_ms != 0 && row.held_for_ms != INFINITE) {
            release = std::async(std::launch::async, [held, &row] {
                Sleep(row.held_for_ms);
                CloseHandle(held);
            });
        }
        const ProcessResult run =
            launch(workspace.exe, {L"token", L"neighbour", std::to_wstring(kTokenCode)}, with_temp_folder(workspace.temp));
        if (release.valid()) release.get();
        if (row.held_for_ms == INFINITE) CloseHandle(held);
        switch (row.outcome) {
            case Outcome::Refused:
                EXPECT_EQ(run.exit_code, kFatalExitCode);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, not_owned_message(folder));
                EXPECT_EQ(read_tree(workspace.temp), before) << "the refused run changed what was planted";
                EXPECT_EQ(names_in(workspace.temp).size(), 1u) << "the refused run left something beside it";
                break;
            case Outcome::OpenFails:
                EXPECT_EQ(run.exit_code, kFatalExitCode);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "Error, failed to open '" + narrow(library) + "' for writing.\r\n");
                EXPECT_EQ(read_whole_file(library), "planted");
                break;
            case Outcome::Runs:
                EXPECT_EQ(run.exit_code, kTokenCode) << run.err;
                EXPECT_EQ(run.out, token_output(library));
                EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{}) << "the run left its folder or lock";
                break;
        }
        delete_tree_for_tests(workspace.temp);
        ASSERT_TRUE(CreateDirectoryW(workspace.temp.c_str(), nullptr));
    }
    delete_tree_for_tests(workspace.base);
}
