// The launcher's own time split, for the benchmark only.
//
// A traced launcher is the real launcher's code linked with this file and
// with --wrap for its entry, the decoder's step and the system calls that
// mark its phases (the import slots __imp_X are wrapped, so every call the
// launcher's code makes goes through a hook here that reads the counter and
// calls the real function). Nothing in the launcher's own code changes; the
// untraced launcher is what the benchmark's headline figures measure.
#include <stdint.h>
#include <stdlib.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <shlobj.h>
#include <zstd.h>

#include "base/private_dir.h"
#include "bench/programs/trace.h"
#include "diag/std_streams.h"
#include "launcher/startup_arguments.h"
#include "main/launcher_main.h"

namespace {

bool unpacking() { return g_trace.first_decode != 0 && g_trace.create_process_begin == 0; }
bool removing() { return g_trace.wait_end != 0; }
bool is_child() { return GetEnvironmentVariableA("QAVRIN_ONEFILE_PARENT", nullptr, 0) != 0; }

void note_removal(int64_t start) {
    if (!removing()) return;
    const int64_t end = trace_now();
    if (g_trace.removal_begin == 0) g_trace.removal_begin = start;
    g_trace.removal_end = end;
    g_trace.removal_total += end - start;
}

void note_write(int64_t start) {
    if (!unpacking()) return;
    const int64_t end = trace_now();
    g_trace.write_total += end - start;
    ++g_trace.write_calls;
    g_trace.unpack_end = end;
}

bool g_child = false;

void write_trace_at_exit() {
    g_trace.exit = trace_now();
    trace_write(g_child ? "launcher-child" : "launcher");
}

}  // namespace

// The trace writer needs a C runtime, so this copy keeps one and enters
// through its wide GUI entry; the run itself is the launcher's own.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const StartupArguments arguments = startup_arguments();
    const int32_t code = launcher_main(arguments.count, arguments.values);
    stream_flush_output();
    return code;
}

extern "C" {

// --- the entry --------------------------------------------------------------------------
int32_t __real__Z13launcher_mainiPPw(int32_t argc, wchar_t** argv);
int32_t __wrap__Z13launcher_mainiPPw(int32_t argc, wchar_t** argv) {
    g_trace.entry = trace_now();
    g_child = is_child();
    atexit(write_trace_at_exit);
    return __real__Z13launcher_mainiPPw(argc, argv);
}

// --- parts of the launcher's own work (C++ names, as the compiler gives them) -----------
#define BENCH_TIMED(result, mangled, parameters, arguments, field) \
    result __real_##mangled parameters;                             \
    result __wrap_##mangled parameters {                            \
        const int64_t start = trace_now();                          \
        result value = __real_##mangled arguments;                  \
        g_trace.field += trace_now() - start;                       \
        return value;                                               \
    }
#define BENCH_TIMED_VOID(mangled, parameters, arguments, field) \
    void __real_##mangled parameters;                            \
    void __wrap_##mangled parameters {                           \
        const int64_t start = trace_now();                       \
        __real_##mangled arguments;                              \
        g_trace.field += trace_now() - start;                    \
    }
// decide_run_mode() returns an enum class; its value travels as an int.
BENCH_TIMED(int, _Z15decide_run_modev, (), (), run_mode_total)
// private_directory_attributes(), hold_owned_directory(const wchar_t*, DirectoryOwnership&)
BENCH_TIMED(SECURITY_ATTRIBUTES*, _Z28private_directory_attributesv, (), (), security_total)
BENCH_TIMED(HANDLE, _Z20hold_owned_directoryPKwR18DirectoryOwnership, (const wchar_t* path, DirectoryOwnership& outcome),
            (path, outcome), security_total)
// tree_is_unsafe_for_shell(const wchar_t*), remove_tree_without_following_links(const wchar_t*)
BENCH_TIMED(bool, _Z24tree_is_unsafe_for_shellPKw, (const wchar_t* path), (path), safety_walk_total)
BENCH_TIMED_VOID(_Z35remove_tree_without_following_linksPKw, (const wchar_t* path), (path), safety_walk_total)
#undef BENCH_TIMED
#undef BENCH_TIMED_VOID

// --- the decoder -----------------------------------------------------------------------
size_t __real_ZSTD_decompressStream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input);
size_t __wrap_ZSTD_decompressStream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
    const int64_t start = trace_now();
    if (g_trace.first_decode == 0) g_trace.first_decode = start;
    const size_t result = __real_ZSTD_decompressStream(stream, output, input);
    g_trace.decode_total += trace_now() - start;
    ++g_trace.decode_calls;
    return result;
}

// --- the shell's removal request, taken by address ------------------------------------
// The cleanup keeps SHFileOperationW in a function pointer, which the linker
// resolves to the import thunk rather than the import slot.
int WINAPI __real_SHFileOperationW(LPSHFILEOPSTRUCTW request);
int WINAPI __wrap_SHFileOperationW(LPSHFILEOPSTRUCTW request) {
    const int64_t start = trace_now();
    const int result = __real_SHFileOperationW(request);
    note_removal(start);
    return result;
}

// --- system calls, through their import slots ------------------------------------------
#define BENCH_REAL(name) extern decltype(&name) __real___imp_##name;
BENCH_REAL(CreateFileW)
BENCH_REAL(WriteFile)
BENCH_REAL(CloseHandle)
BENCH_REAL(CreateDirectoryW)
BENCH_REAL(CreateProcessW)
BENCH_REAL(WaitForSingleObject)
BENCH_REAL(LoadLibraryExW)
BENCH_REAL(SHFileOperationW)
BENCH_REAL(GetFileAttributesW)
BENCH_REAL(Sleep)
BENCH_REAL(SHGetFolderPathW)
#undef BENCH_REAL

static HANDLE WINAPI hook_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE template_file) {
    const int64_t start = trace_now();
    HANDLE result = __real___imp_CreateFileW(name, access, share, security, disposition, flags, template_file);
    note_write(start);
    return result;
}

static BOOL WINAPI hook_WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    const int64_t start = trace_now();
    const BOOL result = __real___imp_WriteFile(file, data, count, written, overlapped);
    note_write(start);
    return result;
}

static BOOL WINAPI hook_CloseHandle(HANDLE handle) {
    const int64_t start = trace_now();
    const BOOL result = __real___imp_CloseHandle(handle);
    note_write(start);
    return result;
}

static BOOL WINAPI hook_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    const int64_t start = trace_now();
    const BOOL result = __real___imp_CreateDirectoryW(path, security);
    note_write(start);
    return result;
}

static BOOL WINAPI hook_CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                       LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                       LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
    g_trace.create_process_begin = trace_now();
    const BOOL result = __real___imp_CreateProcessW(application, command_line, process, thread, inherit, flags,
                                                    environment, directory, startup, information);
    g_trace.create_process_end = trace_now();
    return result;
}

static DWORD WINAPI hook_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const DWORD result = __real___imp_WaitForSingleObject(handle, milliseconds);
    if (g_trace.create_process_end != 0 && g_trace.wait_end == 0) g_trace.wait_end = trace_now();
    return result;
}

static HMODULE WINAPI hook_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    const int64_t start = trace_now();
    HMODULE result = __real___imp_LoadLibraryExW(name, file, flags);
    // The main library is the one loaded with the altered search path.
    if (flags == LOAD_WITH_ALTERED_SEARCH_PATH) {
        g_trace.load_begin = start;
        g_trace.load_end = trace_now();
    }
    return result;
}

static int WINAPI hook_SHFileOperationW(LPSHFILEOPSTRUCTW request) {
    const int64_t start = trace_now();
    const int result = __real___imp_SHFileOperationW(request);
    note_removal(start);
    return result;
}

static DWORD WINAPI hook_GetFileAttributesW(LPCWSTR path) {
    const int64_t start = trace_now();
    const DWORD result = __real___imp_GetFileAttributesW(path);
    note_removal(start);
    return result;
}

static void WINAPI hook_Sleep(DWORD milliseconds) {
    const int64_t start = trace_now();
    __real___imp_Sleep(milliseconds);
    note_removal(start);
}

static HRESULT WINAPI hook_SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    const int64_t start = trace_now();
    const HRESULT result = __real___imp_SHGetFolderPathW(owner, folder, token, flags, path);
    g_trace.folder_query_total += trace_now() - start;
    return result;
}

#define BENCH_WRAP(name) decltype(&name) __wrap___imp_##name = hook_##name;
BENCH_WRAP(CreateFileW)
BENCH_WRAP(WriteFile)
BENCH_WRAP(CloseHandle)
BENCH_WRAP(CreateDirectoryW)
BENCH_WRAP(CreateProcessW)
BENCH_WRAP(WaitForSingleObject)
BENCH_WRAP(LoadLibraryExW)
BENCH_WRAP(SHFileOperationW)
BENCH_WRAP(GetFileAttributesW)
BENCH_WRAP(Sleep)
BENCH_WRAP(SHGetFolderPathW)
#undef BENCH_WRAP

}  // extern "C"
