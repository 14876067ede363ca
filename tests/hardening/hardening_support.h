// Shared by the hardening tests: copies of the launcher carrying a chosen
// bundle, a private temporary folder per launch, and the hand-shake with the "pause" mode of the packaged test application.
#pragma once

#include <windows.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

// The names in a temporary folder without the runs' lock files ("<run
// folder>.lock"), which a live run holds and a failed run leaves beside its
// folder.
std::vector<std::wstring> run_folders_in(const std::wstring& temp);

// A file the build left below the test program's folder.
std::string build_output(const std::wstring& relative_path);

// The packaged test application's main library as the build made it.
std::string hardening_app_library();

// Copies the launcher built without a bundle to `exe` and stores `bundle`,
// byte for byte, as its bundle resource.
bool make_launcher_with_bundle(const std::wstring& exe, const std::string& bundle);

// A new empty folder for one test below %TEMP%, or, with `awkward_name`,
// one whose name holds non-ASCII characters (accented, CJK and one outside
// the Basic Multilingual Plane) and blanks.
std::wstring make_private_folder(const std::wstring& stem);

// Options that make a launch take `temp` as its temporary folder.
ProcessOptions with_temp_folder(const std::wstring& temp);

// Starts `exe` with `arguments`, as the user would, and waits for its end.
ProcessResult launch(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                     const ProcessOptions& options);

// A launch whose application runs in "pause" mode: it reports its process
// id and library path, then waits until it is released.
class PausedLaunch {
public:
    // `command`, when not empty, is started by the application before it
    // reports itself (see started_process_id).
    PausedLaunch(const std::wstring& exe, const std::wstring& handshake_folder, const ProcessOptions& options,
                 const std::wstring& command = L"");
    ~PausedLaunch();
    PausedLaunch(const PausedLaunch&) = delete;
    PausedLaunch& operator=(const PausedLaunch&) = delete;

    // Success once the application has reported itself (at most a minute);
    // otherwise a failure that says why, with the launch's own output when
    // it ended first.
    ::testing::AssertionResult wait_until_running();
    DWORD application_process_id() const { return application_process_id_; }
    const std::wstring& library_path() const { return library_path_; }
    DWORD started_process_id() const { return started_process_id_; }

    void release();
    // Waits for the launcher to end; releases the application first if
    // that has not happened.
    ProcessResult finish();

private:
    std::wstring ready_file_;
    std::wstring go_file_;
    std::future<ProcessResult> run_;
    DWORD application_process_id_ = 0;
    std::wstring library_path_;
    DWORD started_process_id_ = 0;
    ProcessResult result_;
    bool finished_ = false;
};

