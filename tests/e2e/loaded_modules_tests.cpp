// What a launch loads: the console image imports the kernel alone and binds
// the shell only in a run that needs it, so a command-line tool's run loads
// neither the shell nor the window and drawing libraries, in the parent or
// in the child (or, in place, in its one process). The windowed image loads
// them all through its import table. The application (e2e_app.dll, which
// imports none of the three) reports what its own process and its
// launcher's parent process have loaded.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

struct LoadedModules {
    std::string self;
    std::string parent;
    bool has_parent = false;
};

// The console in-place launcher's store, where the shell puts the local
// application-data folder: the image finds that folder without the shell.
std::wstring console_in_place_store() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return L"";
    return std::wstring(folder) + L"\\onefile\\warm-start\\Warm Probe\\E2E Console In Place";
}

LoadedModules modules_of_a_run(const wchar_t* launcher) {
    const ProcessResult run = run_process(L"\"" + test_program_folder() + L"\\" + launcher + L"\" modules");
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    LoadedModules modules;
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        const std::string line = run.out.substr(at, end - at);
        if (line.rfind("self=", 0) == 0) modules.self = line.substr(5);
        if (line.rfind("parent=", 0) == 0) {
            modules.parent = line.substr(7);
            modules.has_parent = true;
        }
        at = end + 1;
    }
    return modules;
}

}  // namespace

TEST(LoadedModules, AConsoleRunThatNeedsNoShellLoadsNoWindowLibraryAndTheWindowedOneLoadsThem) {
    const struct {
        const char* what;
        const wchar_t* launcher;
        bool two_processes;
        const char* expected;  // in every process of the run
    } cases[] = {
        {"console, unpacked into a run folder", L"e2e-console-packed.exe", true, ""},
        {"console, in place from the store", L"e2e-console-in-place.exe", false, ""},
        {"windowed: the import table brings them", L"e2e-packed.exe", true, "shell32.dll user32.dll gdi32.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The in-place launcher builds its store at its first start; the
        // second start is the run a tool's user makes again and again.
        modules_of_a_run(c.launcher);
        const LoadedModules modules = modules_of_a_run(c.launcher);
        EXPECT_EQ(modules.self, c.expected);
        EXPECT_EQ(modules.has_parent, c.two_processes);
        if (c.two_processes) EXPECT_EQ(modules.parent, c.expected);
    }
    const std::wstring store = console_in_place_store();
    EXPECT_NE(GetFileAttributesW(store.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the console image's store is not below the shell's local application-data folder";
    delete_tree_for_tests(store);
}

namespace {

// Whether the launcher process `parent` has a session-end window.
bool has_session_end_window(DWORD parent) {
    HWND candidate = nullptr;
    while ((candidate = FindWindowExW(nullptr, candidate, L"QavrinOnefileSessionEnd", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(candidate, &owner);
        if (owner == parent) return true;
    }
    return false;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(SessionEnd, AConsoleLauncherWithoutTheWindowLibraryLeavesLogoffToItsConsoleHandlerAndMakesNoWindow) {
    // A run that lasts well past the 100 ms after which a launcher that needs
    // one makes its window.
    const struct {
        const char* what;
        const wchar_t* launcher;
        bool window;
    } cases[] = {
        {"console", L"e2e-console-packed.exe", false},
        {"windowed", L"e2e-packed.exe", true},
    };
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring ready = std::wstring(temp) + L"onefile_session_end_ready";
        const std::wstring go = std::wstring(temp) + L"onefile_session_end_go";
        DeleteFileW(ready.c_str());
        DeleteFileW(go.c_str());
        std::wstring command = L"\"" + test_program_folder() + L"\\" + c.launcher + L"\" hold \"" + ready + L"\" \"" +
                               go + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION launched = {};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &launched));
        for (int waited = 0; !file_exists(ready) && waited < 300; ++waited) Sleep(100);
        ASSERT_TRUE(file_exists(ready)) << "the application never ran";
        // The window, where one is made, comes 100 ms into the run; a second
        // is ample under load.
        bool window = false;
        for (int waited = 0; !window && waited < 20; ++waited) {
            Sleep(100);
            window = has_session_end_window(launched.dwProcessId);
        }
        EXPECT_EQ(window, c.window);
        CloseHandle(CreateFileW(go.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        EXPECT_EQ(WaitForSingleObject(launched.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(launched.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(launched.hThread);
        CloseHandle(launched.hProcess);
        DeleteFileW(ready.c_str());
        DeleteFileW(go.c_str());
    }
}
