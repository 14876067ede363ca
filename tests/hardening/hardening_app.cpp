// The packaged application of the hardening tests. Its first argument after
// argv[0] chooses what it does:
//   token <text> <code>       writes "token=<text>" and "module=<its own
//                             path>" (UTF-8 lines) and returns <code>
//   pause <ready> <go> [<command>]
//                             starts <command> first when given (a process
//                             of its own, nothing inherited), then writes its
//                             process id, its own path and the started
//                             process's id (0 without one) to the file
//                             <ready> (UTF-16LE, one per line; written under
//                             another name and renamed, so it is never seen
//                             half-written), then waits, ignoring console
//                             events, until the file <go> exists and returns 0
//                             (96 after two minutes)
//   check <file> <size> <code>  waits a moment (while other launches start
//                             and sweep), then returns <code> when <file>
//                             below its own folder still has <size> bytes,
//                             97 when not
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <string>

#include "tests/support/app_text.h"

namespace {

constexpr DWORD kPollMilliseconds = 10;
constexpr DWORD kGiveUpMilliseconds = 120000;
constexpr int32_t kGaveUpCode = 96;
constexpr int32_t kUnknownModeCode = 98;
constexpr int32_t kReadyFileFailedCode = 95;
constexpr DWORD kPathCapacity = 32768;

std::wstring module_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_path), &self);
    std::wstring path(kPathCapacity, L'\0');
    path.resize(GetModuleFileNameW(self, path.data(), kPathCapacity));
    return path;
}

bool write_ready_file(const std::wstring& path, const std::wstring& text) {
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL WINAPI ignore_event(DWORD) { return TRUE; }

DWORD start_process(const wchar_t* command) {
    std::wstring writable = command;
    // No standard handles either: the process must hold nothing of the
    // launch (its caller's pipes would stay open while it lives).
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &started)) {
        return 0;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

int32_t pause_until_released(const wchar_t* ready, const wchar_t* go, const wchar_t* command) {
    SetConsoleCtrlHandler(ignore_event, TRUE);
    const DWORD started = command != nullptr ? start_process(command) : 0;
    if (!write_ready_file(ready, std::to_wstring(GetCurrentProcessId()) + L"\n" + module_path() + L"\n" +
                                     std::to_wstring(started))) {
        return kReadyFileFailedCode;
    }
    for (DWORD waited = 0; waited < kGiveUpMilliseconds; waited += kPollMilliseconds) {
        if (GetFileAttributesW(go) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(kPollMilliseconds);
    }
    return kGaveUpCode;
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"token" && argc > 3) {
        write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), L"token=" + std::wstring(argv[2]) + L"\nmodule=" + module_path() + L"\n");
        return static_cast<int32_t>(wcstol(argv[3], nullptr, 10));
    }
    if (mode == L"pause" && argc > 3) return pause_until_released(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
    if (mode == L"check" && argc > 4) {
        constexpr DWORD kWhileOthersStartMilliseconds = 300;
        constexpr int32_t kFileDamagedCode = 97;
        Sleep(kWhileOthersStartMilliseconds);
        const std::wstring module = module_path();
        const std::wstring file = module.substr(0, module.rfind(L'\\') + 1) + argv[2];
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        const bool intact = GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) &&
                            data.nFileSizeHigh == 0 && data.nFileSizeLow == wcstoul(argv[3], nullptr, 10);
        return intact ? static_cast<int32_t>(wcstol(argv[4], nullptr, 10)) : kFileDamagedCode;
    }
    return kUnknownModeCode;
}
