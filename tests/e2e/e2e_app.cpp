// The packaged application of the end-to-end tests. What it does is chosen
// by its first argument after argv[0]:
//   report (or nothing)       one "key=value" line per fact, UTF-8, then 0
//   exit <n>                  returns n (decimal or 0x-hex, negative allowed)
//   exit-process <n>          ends the process itself with n
//   nested <args...>          starts argv[0] (the launcher) again with
//                             "report <args...>" while this launch runs,
//                             reports its own facts, and returns 40 + the
//                             nested launch's exit code
//   copy-unpacked <folder>    copies every file of the folder it was loaded
//                             from (the unpack folder) into <folder>, then 0
//   ignore-events <ms> [n [file]]  ignores console events, writes
//                             `file`.ready (holding its process id), sleeps,
//                             writes `file` (to show it was not cut short),
//                             then returns n (0)
//   handle-events <n> <file>  handles console events: writes `file` (its
//                             process id), waits for an event and returns n
//                             (99 when none comes within a minute)
//   await-events <file>       leaves console events to the system: writes
//                             `file` (its process id) and sleeps a minute,
//                             then returns 97
//   echo-input                reads one line from standard input and writes
//                             "input=<line>"
//   hold <ready> <go>         writes `ready` (its process id), waits until the
//                             file `go` exists and returns 0 (96 when it does
//                             not appear within two minutes)
//   modules                   "self=<names>" and, when it runs as a child,
//                             "parent=<names>": which of shell32, user32 and
//                             gdi32 its own process and the launcher's parent
//                             process have loaded (blank-separated, lower
//                             case; "parent=?" when the list cannot be read)
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "tests/support/app_text.h"

namespace {

std::wstring module_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_path), &self);
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(self, path, 32768);
    return std::wstring(path, length);
}

void report(int32_t argc, wchar_t** argv) {
    std::wstring text = L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\n";
    text += launch_facts(argc, argv);
    text += L"module=" + escaped_fact(module_path()) + L"\n";
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

int32_t number(const wchar_t* text) {
    return static_cast<int32_t>(static_cast<uint32_t>(_wcstoi64(text, nullptr, 0)));
}

int32_t nested(int32_t argc, wchar_t** argv) {
    std::wstring command = quote_argument(argv[0]) + L" report";
    for (int32_t i = 2; i < argc; ++i) command += L" " + quote_argument(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(argv[0], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        return 99;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    report(argc, argv);
    return 40 + static_cast<int32_t>(code);
}

BOOL WINAPI ignore_event(DWORD) { return TRUE; }

HANDLE g_event_seen = nullptr;

BOOL WINAPI handle_event(DWORD) {
    SetEvent(g_event_seen);
    return TRUE;
}

// Tells a test driver that the application runs, and as which process.
void announce_running(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    write_utf8(file, std::to_wstring(GetCurrentProcessId()));
    CloseHandle(file);
}

void echo_input() {
    std::string line;
    char byte = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
        if (byte != '\r') line.push_back(byte);
    }
    const std::string text = "input=" + line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Copies the tree `from` into `to`; false on any failure.
bool copy_tree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool copied = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            copied = copy_tree(from + L"\\" + name, to + L"\\" + name) && copied;
        } else {
            copied = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE) && copied;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return copied;
}

// The libraries a command-line tool should not pay for, in one process.
constexpr const wchar_t* kWindowLibraries[] = {L"shell32.dll", L"user32.dll", L"gdi32.dll"};

std::wstring window_libraries_of(DWORD process_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE) return L"?";
    bool loaded[sizeof kWindowLibraries / sizeof kWindowLibraries[0]] = {};
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
        for (size_t i = 0; i < sizeof loaded; ++i) loaded[i] |= _wcsicmp(module.szModule, kWindowLibraries[i]) == 0;
    }
    CloseHandle(snapshot);
    // In the table's order, whatever the system's.
    std::wstring found;
    for (size_t i = 0; i < sizeof loaded; ++i) {
        if (loaded[i]) found += (found.empty() ? L"" : L" ") + std::wstring(kWindowLibraries[i]);
    }
    return found;
}

void report_modules() {
    std::wstring text = L"self=" + window_libraries_of(GetCurrentProcessId()) + L"\n";
    wchar_t parent[32];
    if (GetEnvironmentVariableW(L"QAVRIN_ONEFILE_PARENT", parent, 32) != 0) {
        text += L"parent=" + window_libraries_of(static_cast<DWORD>(wcstoul(parent, nullptr, 10))) + L"\n";
    }
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"report" || argc < 2) {
        report(argc, argv);
        return 0;
    }
    if (mode == L"modules") {
        report_modules();
        return 0;
    }
    if (mode == L"exit" && argc > 2) return number(argv[2]);
    if (mode == L"exit-process" && argc > 2) ExitProcess(static_cast<UINT>(number(argv[2])));
    if (mode == L"nested") return nested(argc, argv);
    if (mode == L"copy-unpacked" && argc > 2) {
        const std::wstring module = module_path();
        return copy_tree(module.substr(0, module.rfind(L'\\')), argv[2]) ? 0 : 96;
    }
    if (mode == L"ignore-events" && argc > 2) {
        SetConsoleCtrlHandler(ignore_event, TRUE);
        if (argc > 4) announce_running(std::wstring(argv[4]) + L".ready");
        Sleep(static_cast<DWORD>(number(argv[2])));
        if (argc > 4) {
            HANDLE done = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(done);
        }
        return argc > 3 ? number(argv[3]) : 0;
    }
    if (mode == L"handle-events" && argc > 3) {
        g_event_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(handle_event, TRUE);
        announce_running(argv[3]);
        return WaitForSingleObject(g_event_seen, 60000) == WAIT_OBJECT_0 ? number(argv[2]) : 99;
    }
    if (mode == L"await-events" && argc > 2) {
        announce_running(argv[2]);
        Sleep(60000);
        return 97;
    }
    if (mode == L"hold" && argc > 3) {
        announce_running(argv[2]);
        for (int waited = 0; GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; waited += 10) {
            if (waited >= 120000) return 96;
            Sleep(10);
        }
        return 0;
    }
    if (mode == L"echo-input") {
        echo_input();
        return 0;
    }
    return 98;
}
