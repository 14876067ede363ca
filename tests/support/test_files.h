// Folders beside the test program, path spellings and background processes,
// for the tests of path forms and of the parent check.
#pragma once

#include <windows.h>

#include <string>

// This test program's folder reached through a link that the build makes
// beside it (add_program_folder_link in tests/CMakeLists.txt).
std::wstring linked_program_folder();

// A fresh, empty folder test_program_folder()\fixtures\<name>, emptied
// first if it is left over from an earlier run.
std::wstring fresh_fixture_folder(const std::wstring& name);

// The system's short form of `path`, or the empty text when it has none.
std::wstring short_path_of(const std::wstring& path);

// The image path that another process reports for its main module, or the
// empty text when it cannot be read.
std::wstring module_path_of(HANDLE process);

// A process started in the background and ended (if still running) when the
// object goes. The constructor waits until the process's main module can be
// read, which is when another process can check what file it runs.
class BackgroundProcess {
public:
    BackgroundProcess(const std::wstring& application, const std::wstring& command_line,
                      HANDLE standard_input = nullptr);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const { return loaded_; }
    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }

private:
    PROCESS_INFORMATION info_ = {};
    bool loaded_ = false;
};

// This test program started again in the role "sleep", through `spelling` of
// its path (or of a copy).
std::wstring sleeper_command_line(const std::wstring& spelling);
