// Running a real second process from a test and seeing exactly what the
// launcher's caller would see: the full 32-bit exit code (a Linux shell sees
// only its low 8 bits) and the raw bytes of both standard streams.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_text.h"

struct ProcessResult {
    bool started = false;
    DWORD start_error = 0;      // GetLastError of a failed CreateProcessW
    uint32_t exit_code = 0;     // as GetExitCodeProcess reports it
    bool timed_out = false;     // killed after the time limit
    DWORD process_id = 0;
    std::string out;            // raw bytes of standard output
    std::string err;            // raw bytes of standard error
};

struct ProcessOptions {
    // Variables to set, and variables to remove, in the child's copy of this
    // process's environment.
    std::vector<std::pair<std::wstring, std::wstring>> set_env;
    std::vector<std::wstring> unset_env;
    std::wstring current_directory;  // empty: this process's
    std::wstring application;        // lpApplicationName; empty: none
    DWORD timeout_ms = 60000;
    bool capture = true;             // pipes for stdout/stderr; false: inherit
    HANDLE stdout_handle = nullptr;  // when set, used instead of a pipe
    HANDLE stdin_handle = nullptr;   // when set (with capture), in place of this process's own
    int show_window = -1;            // when set, STARTF_USESHOWWINDOW with this SW_ value
    bool no_stderr = false;          // with capture: no standard error at all, as from the desktop
};

// Starts `command_line` and waits for it.
ProcessResult run_process(const std::wstring& command_line, const ProcessOptions& options = {});

// This test program's own path.
std::wstring self_path();

// Everything before the last backslash of `path`.
std::wstring folder_of(const std::wstring& path);

// The folder this test program (and what the build put beside it) is in.
std::wstring test_program_folder();

// Runs this test program again in the role `role` (see test_roles.h) with
// `arguments` after it.
ProcessResult run_self_role(const std::wstring& role, const std::vector<std::wstring>& arguments = {},
                            const ProcessOptions& options = {});

// The same, started and left running: the caller owns the returned process
// handle (null when the process could not be started).
HANDLE start_self_role(const std::wstring& role, const std::vector<std::wstring>& arguments = {});

// Text helpers.
std::wstring widen(const std::string& text);   // UTF-8 to UTF-16
std::string narrow(const std::wstring& text);  // UTF-16 to UTF-8
