/*
 * Wraps a few system calls, with the Windows or POSIX variant picked at compile time. The
 * interrupt part shares a static path buffer and a flag: remove_on_interrupt fills both and
 * installs the handler, which reads them whenever a signal arrives.
 */
#include "packer/platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <process.h>
#include <cwchar>
#else
#include <unistd.h>
#endif

namespace packer {

namespace {

// Exit status of a program ended by an interrupt, as shells report it.
constexpr int kInterruptedExitCode = 130;
constexpr size_t kInterruptPathCapacity = 4096;

// Kept in static storage so the signal handler needs no allocation.
#ifdef _WIN32
wchar_t g_interrupt_path[kInterruptPathCapacity];
#else
char g_interrupt_path[kInterruptPathCapacity];
#endif
volatile std::sig_atomic_t g_interrupt_path_set = 0;

// Ends through _Exit, which runs no atexit handlers or static destructors; those could touch state
// the signal interrupted midway.
extern "C" void remove_and_exit(int) {
    if (g_interrupt_path_set) {
#ifdef _WIN32
        _wremove(g_interrupt_path);
#else
        unlink(g_interrupt_path);
#endif
    }
    std::_Exit(kInterruptedExitCode);
}

}  // namespace

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

unsigned long current_process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::filesystem::path own_executable_path() {
#ifdef _WIN32
    std::wstring path(4096, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A full buffer means the path was cut short.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // A cut path returns the full buffer size, so 4096 retries with 8192.
        path.resize(path.size() * 2);
    }
#else
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
#endif
}

void remove_on_interrupt(const std::filesystem::path& path) {
    // Lowered before the copy and raised after it, so a signal in between can't delete a
    // half-written path.
    g_interrupt_path_set = 0;
    const auto& native = path.native();
    // The longest path accepted is 4095 units, leaving one for the terminator.
    if (native.size() >= kInterruptPathCapacity) return;  // left behind only on an interrupt
    std::memcpy(g_interrupt_path, native.c_str(), (native.size() + 1) * sizeof(native[0]));
    g_interrupt_path_set = 1;
    std::signal(SIGINT, remove_and_exit);
    std::signal(SIGTERM, remove_and_exit);
}

// The handlers stay installed: a later interrupt still exits with 130 but removes nothing.
void clear_remove_on_interrupt() {
    g_interrupt_path_set = 0;
}

}  // namespace packer
