// The small program of the program-mode tests, built twice from this file:
// as a console program and as a windowed one. It reads its arguments the way
// a program's own start-up code does (from its command line), writes to the
// standard handles it was given, and does what its first argument says:
//   report                  one "key=value" line per fact, UTF-8, then 0
//   exit <n>                ends the process with n (decimal or 0x-hex)
//   hold <ready> <go>       writes `ready` (its process id), waits until the
//                           file `go` exists, then 0 (96 after two minutes)
//   handle-events <n> <f>   handles console events: writes `f` (its process
//                           id), waits for one and returns n (99 after a
//                           minute without one)
//   await-events <f>        leaves console events to the system: writes `f`
//                           and sleeps a minute, then 97
#include <stdint.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>

#include "tests/support/app_text.h"

namespace {

HANDLE g_event_seen = nullptr;

BOOL WINAPI note_the_event(DWORD) {
    SetEvent(g_event_seen);
    return TRUE;
}

void write_pid_file(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    write_utf8(file, std::to_wstring(GetCurrentProcessId()));
    CloseHandle(file);
}

int report(int argc, wchar_t** argv) {
    std::wstring text = L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\n";
    text += L"cmdline=" + escaped_fact(GetCommandLineW()) + L"\n";
    text += launch_facts(argc, argv);
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    text += L"module=" + escaped_fact(std::wstring(path, length)) + L"\n";
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), text);
    return 0;
}

}  // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"report";
    if (command == L"exit" && argc > 2) ExitProcess(static_cast<UINT>(wcstoul(argv[2], nullptr, 0)));
    if (command == L"hold" && argc > 3) {
        write_pid_file(argv[2]);
        for (int waited = 0; waited < 1200; ++waited) {
            if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) return 0;
            Sleep(100);
        }
        return 96;
    }
    if (command == L"handle-events" && argc > 3) {
        g_event_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(note_the_event, TRUE);
        write_pid_file(argv[3]);
        return WaitForSingleObject(g_event_seen, 60000) == WAIT_OBJECT_0 ? static_cast<int>(wcstoul(argv[2], nullptr, 0))
                                                                         : 99;
    }
    if (command == L"await-events" && argc > 2) {
        write_pid_file(argv[2]);
        Sleep(60000);
        return 97;
    }
    return report(argc, argv);
}
