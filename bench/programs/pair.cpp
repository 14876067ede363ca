// Floor "pair": the unavoidable cost of two processes. It starts its own
// executable once more, the way the launcher starts its child (same flags,
// same standard handles, inherited handles), and waits; the child ends at
// once. Built with the launcher's resources and link options, so both of its
// processes map an image of the launcher's size.
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "bench/programs/launcher_imports.h"
#include "bench/programs/trace.h"

namespace {

constexpr wchar_t kChildArgument[] = L"--pair-child";
constexpr DWORD kPathCapacity = 4096;
constexpr size_t kCommandLineCapacity = 4200;
constexpr int kFailureExitCode = 2;

int run_parent() {
    static wchar_t own_path[kPathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, own_path, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return kFailureExitCode;
    static wchar_t command_line[kCommandLineCapacity];
    if (swprintf(command_line, kCommandLineCapacity, L"\"%ls\" %ls", own_path, kChildArgument) < 0) {
        return kFailureExitCode;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    g_trace.create_process_begin = trace_now();
    const BOOL started = CreateProcessW(own_path,               // application name
                                        command_line,           // command line
                                        nullptr,                // process security attributes
                                        nullptr,                // thread security attributes
                                        TRUE,                   // inherit handles
                                        NORMAL_PRIORITY_CLASS,  // creation flags
                                        nullptr,                // environment: this one's
                                        nullptr,                // current directory: this one's
                                        &startup,               // startup information
                                        &child);                // process information
    g_trace.create_process_end = trace_now();
    if (!started) return kFailureExitCode;
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    g_trace.wait_end = trace_now();
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(child.hProcess, &exit_code)) exit_code = 1;
    CloseHandle(child.hProcess);
    return static_cast<int>(exit_code);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    g_trace.entry = trace_now();
    keep_launcher_imports();
    const bool child = __argc == 2 && wcscmp(__wargv[1], kChildArgument) == 0;
    const int exit_code = child ? 0 : run_parent();
    g_trace.exit = trace_now();
    trace_write(child ? "pair-child" : "pair");
    return exit_code;
}
