// Floor "bare": a process of the launcher's image size that does nothing
// (the cost of one process start), or, given "load <library>", one that loads
// the benchmark's main library the way the launcher's child does and calls
// its run_code (the memory of a child that does no work of its own).
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "bench/programs/launcher_imports.h"
#include "bench/programs/trace.h"

namespace {

constexpr wchar_t kLoadArgument[] = L"load";
constexpr DWORD kPathCapacity = 4096;
constexpr int kFailureExitCode = 2;

using RunCodeFunction = int32_t (*)(int32_t, wchar_t**);

int load_and_run(const wchar_t* library, int32_t argc, wchar_t** argv) {
    // The launcher adds the unpack folder to the library search path first.
    static wchar_t folder[kPathCapacity];
    wchar_t* file_part = nullptr;
    const DWORD length = GetFullPathNameW(library, kPathCapacity, folder, &file_part);
    if (length == 0 || length >= kPathCapacity || file_part == nullptr) return kFailureExitCode;
    file_part[file_part > folder ? -1 : 0] = L'\0';
    AddDllDirectory(folder);
    g_trace.load_begin = trace_now();
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    g_trace.load_end = trace_now();
    if (module == nullptr) return kFailureExitCode;
    auto run_code = reinterpret_cast<RunCodeFunction>(GetProcAddress(module, "run_code"));
    if (run_code == nullptr) return kFailureExitCode;
    return run_code(argc, argv);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    g_trace.entry = trace_now();
    keep_launcher_imports();
    int exit_code = 0;
    const bool load = __argc == 3 && wcscmp(__wargv[1], kLoadArgument) == 0;
    if (load) exit_code = load_and_run(__wargv[2], __argc, __wargv);
    g_trace.exit = trace_now();
    trace_write(load ? "bare-load" : "bare");
    return exit_code;
}
