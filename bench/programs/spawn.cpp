// Two plain processes: starts the program named by its first argument with
// the rest of its arguments (standard handles, environment and current
// directory inherited, as a launcher hands them to its child), waits for it
// and ends with its exit code. The floor of any launch that starts a second
// process, without the launcher's image, imports or resources.
//
//   spawn <program> [arguments...]
#include <windows.h>

#include <string>

namespace {

// Quoted as the standard splitting reads it back.
std::wstring quoted(const wchar_t* argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t* at = argument; *at != L'\0'; ++at) {
        if (*at == L'\\') {
            ++backslashes;
            continue;
        }
        if (*at == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += *at;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 64;
    std::wstring command_line = quoted(argv[1]);
    for (int i = 2; i < argc; ++i) command_line += L" " + quoted(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(argv[1], &command_line[0], nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &started)) {
        return 65;
    }
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}
