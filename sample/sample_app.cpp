// The sample application's main library. The launcher's child loads it from
// the unpack folder and calls run_code with the caller's arguments; it shows
// what an application receives from the launcher and ends with an exit code
// the caller picks ("--exit-code N"), which the launcher passes through.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

namespace {

constexpr size_t kLineCapacity = 8192;
constexpr size_t kPathCapacity = 32768;
constexpr const char* kHandOverVariables[] = {
    "QAVRIN_ONEFILE_PARENT",     // the launching process's id
    "QAVRIN_ONEFILE_START",      // its start time, part of the folder name
    "QAVRIN_ONEFILE_DIRECTORY",  // the folder the .exe lies in
    "QAVRIN_ORIGINAL_ARGV0",     // the program name as the caller typed it
};

// Writes one line as UTF-8, so names outside ASCII survive a pipe or a
// terminal alike.
void say(const wchar_t* format, ...) {
    wchar_t line[kLineCapacity];
    va_list arguments;
    va_start(arguments, format);
    const int length = _vsnwprintf(line, kLineCapacity - 3, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    wcscat(line, L"\r\n");
    char bytes[kLineCapacity * 3];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    if (size > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size - 1, &written, nullptr);
}

// Lists every file below `folder`, with its path relative to `root_length`.
void list_files(wchar_t* folder, size_t root_length) {
    const size_t folder_length = wcslen(folder);
    if (folder_length + 3 > kPathCapacity) return;
    wcscat(folder, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(folder, &found);
    folder[folder_length] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        if (folder_length + 1 + wcslen(found.cFileName) + 1 > kPathCapacity) continue;
        wcscat(folder, L"\\");
        wcscat(folder, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(folder, root_length);
        } else {
            const unsigned long long size =
                (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            say(L"    %-34ls %10llu bytes", folder + root_length + 1, size);
        }
        folder[folder_length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The value after "--exit-code", in decimal or 0x-hex, negative allowed.
int32_t chosen_exit_code(int32_t argc, wchar_t** argv) {
    for (int32_t i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], L"--exit-code") == 0) {
            return static_cast<int32_t>(static_cast<uint32_t>(_wcstoi64(argv[i + 1], nullptr, 0)));
        }
    }
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    static wchar_t path[kPathCapacity];

    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&run_code), &self);
    path[0] = L'\0';
    GetModuleFileNameW(self, path, kPathCapacity);
    say(L"Hello from the packaged application.");
    say(L"  I am %ls,", path);
    say(L"  unpacked and loaded by the launcher's second process (id %lu).", GetCurrentProcessId());
    say(L"");

    say(L"My arguments (the caller's, with argv[0] set to the launcher's full path):");
    for (int32_t i = 0; i < argc; ++i) say(L"    argv[%d] = %ls", static_cast<int>(i), argv[i]);
    say(L"");

    say(L"What the launcher handed over in the environment:");
    for (const char* name : kHandOverVariables) {
        wchar_t wide_name[64];
        swprintf(wide_name, 64, L"%hs", name);
        const DWORD length = GetEnvironmentVariableW(wide_name, path, kPathCapacity);
        say(L"    %-26hs= %ls", name, length > 0 && length < kPathCapacity ? path : L"(not set)");
    }
    say(L"");

    path[0] = L'\0';
    GetCurrentDirectoryW(kPathCapacity, path);
    say(L"My current directory (the caller's): %ls", path);
    say(L"");

    path[0] = L'\0';
    GetModuleFileNameW(self, path, kPathCapacity);
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    if (last_backslash != nullptr) {
        *last_backslash = L'\0';
        say(L"Files unpacked next to me in %ls:", path);
        list_files(path, wcslen(path));
        say(L"");
    }

    const int32_t exit_code = chosen_exit_code(argc, argv);
    say(L"Returning exit code %ld (choose another with --exit-code N); the launcher", static_cast<long>(exit_code));
    say(L"passes it on as its own and then deletes the unpacked folder.");
    return exit_code;
}
