// The packaged application of the hardening tests. Its first argument after
// argv[0] chooses what it does:
//   token <text> <code>       writes "token=<text>" and "module=<its own
//                             path>" (UTF-8 lines) and returns <code>
//   pause <ready> <go>        writes its process id and its own path to the
//                             file <ready> (UTF-16LE, one per line; written
//                             under another name and renamed, so it is never
//                             seen half-written), then waits until the file
//                             <go> exists and returns 0 (96 after two minutes)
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

int32_t pause_until_released(const wchar_t* ready, const wchar_t* go) {
    if (!write_ready_file(ready, std::to_wstring(GetCurrentProcessId()) + L"\n" + module_path())) {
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
    if (mode == L"pause" && argc > 3) return pause_until_released(argv[2], argv[3]);
    return kUnknownModeCode;
}
