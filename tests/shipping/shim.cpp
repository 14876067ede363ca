// A package manager's console shim, as scoop installs one: <name>.exe beside
// <name>.shim, whose line "path = <program>" names the real program. It
// starts that program with its own arguments, the standard handles
// inherited, waits for it and ends with its exit code. Console events are
// the program's to handle: the shim only keeps waiting (a handler that
// answers them, not the ignore flag, which the program would inherit).
// For the tests: with ONEFILE_TEST_SHIM_PID_FILE set, the started process's
// id is written to that file.
#include <windows.h>

#include <string>

namespace {

BOOL WINAPI keep_waiting(DWORD) {
    return TRUE;
}

std::wstring target_of_shim_file() {
    wchar_t own[32768];
    const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
    std::wstring path(own, length);
    path = path.substr(0, path.size() - 4) + L".shim";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char bytes[65536];
    DWORD read = 0;
    ReadFile(file, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(file);
    std::string text(bytes, read);
    const size_t equals = text.find('=');
    if (text.rfind("path", 0) != 0 || equals == std::string::npos) return {};
    text = text.substr(equals + 1);
    while (!text.empty() && (text.front() == ' ')) text.erase(0, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// The shim's own command line after its first word (its name), as typed.
const wchar_t* own_arguments() {
    const wchar_t* at = GetCommandLineW();
    bool quoted = false;
    for (; *at != 0; ++at) {
        if (*at == L'"') quoted = !quoted;
        if (!quoted && (*at == L' ' || *at == L'\t')) break;
    }
    return at;
}

}  // namespace

int wmain() {
    const std::wstring target = target_of_shim_file();
    if (target.empty()) return 120;
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    std::wstring command = L"\"" + target + L"\"" + own_arguments();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(target.c_str(), command.data(), nullptr, nullptr, TRUE /* inherit handles */, 0, nullptr,
                        nullptr, &startup, &process)) {
        return 121;
    }
    wchar_t pid_file[32768];
    const DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_SHIM_PID_FILE", pid_file, 32768);
    if (length > 0 && length < 32768) {
        HANDLE file = CreateFileW(pid_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        const std::string text = std::to_string(process.dwProcessId);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
