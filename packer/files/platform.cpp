/*
 * Puts system-specific services behind plain functions, each with a Windows and a POSIX body
 * picked when compiling. remove_on_interrupt copies one path into static storage, and the signal
 * handler reads that copy, so a second call replaces the first path. run_shell_command sends a
 * command's output to a log, waits for its end and fills a CommandOutcome, which describe_outcome
 * turns into words. On Windows shell_quoted_path asks command_processor_hazard first and gives
 * nothing when a character is refused.
 */
#include "packer/files/platform.h"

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
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "packer/files/file_io.h"

namespace packer {

namespace {

// Exit status of a program ended by an interrupt, as shells report it.
constexpr int kInterruptedExitCode = 130;
// Counted in native characters with the terminator, so the longest path held has 4095.
constexpr size_t kInterruptPathCapacity = 4096;

// Kept in static storage so the signal handler needs no allocation.
#ifdef _WIN32
wchar_t g_interrupt_path[kInterruptPathCapacity];
#else
char g_interrupt_path[kInterruptPathCapacity];
#endif
volatile std::sig_atomic_t g_interrupt_path_set = 0;

// _Exit runs no destructors, so a PrivateFile cannot clean up after itself here; the removal has
// to happen first. SIGINT and SIGTERM both end with status 130.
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
        // Zero means the call failed; the caller gets an empty path.
        if (length == 0) return {};
        // A full buffer means the path was cut short.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Tries 4096 characters, then 8192, then 16384, until the name fits with its terminator.
        path.resize(path.size() * 2);
    }
#else
    std::error_code error;
    // Linux keeps this link pointing at the running program. The error_code form makes a missing
    // /proc an empty result instead of an exception.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
#endif
}

void remove_on_interrupt(const std::filesystem::path& path) {
    // Cleared before the copy: the handler may already be installed from an earlier call, and must
    // not act on a half-copied name.
    g_interrupt_path_set = 0;
    const auto& native = path.native();
    // At 4096 characters there is no room for the terminator. The flag is already 0, so an earlier
    // path is forgotten too.
    if (native.size() >= kInterruptPathCapacity) return;  // left behind only on an interrupt
    std::memcpy(g_interrupt_path, native.c_str(), (native.size() + 1) * sizeof(native[0]));
    g_interrupt_path_set = 1;
    std::signal(SIGINT, remove_and_exit);
    std::signal(SIGTERM, remove_and_exit);
}

// The handlers stay installed: a later interrupt still ends the process with 130, but removes
// nothing.
void clear_remove_on_interrupt() {
    g_interrupt_path_set = 0;
}

// `started` is tested first because `exited` is false as well for a command that never ran. With
// `exited` false, `status` holds a signal number.
std::string describe_outcome(const CommandOutcome& outcome) {
    if (!outcome.started) return "could not be started: " + outcome.start_error;
    if (!outcome.exited) return "was ended by signal " + std::to_string(outcome.status);
#ifdef _WIN32
    // Status codes of a crash (0xC0000005 and the like) read better in hex.
    if (static_cast<unsigned int>(outcome.status) >= 0x10000u) {
        // As a signed number 0xC0000005 would read -1073741819. The text needs 11 bytes with its
        // terminator.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned int>(outcome.status));
        return std::string("exited with status ") + hex;
    }
#endif
    return "exited with status " + std::to_string(outcome.status);
}

std::optional<std::string> command_processor_hazard(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters, so any non-ASCII path would be refused.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char shown[48];
            std::snprintf(shown, sizeof shown, "a control character (0x%02X)", byte);
            return std::string(shown);
        }
        // strchr also finds the terminating zero, but a zero byte has already returned above.
        // "a&b%" reports '&', the first match.
        if (std::strchr("\"%!^&|<>", c) != nullptr) return "'" + std::string(1, c) + "'";
    }
    return std::nullopt;
}

#ifdef _WIN32

namespace {

std::wstring widen_utf8(const std::string& text) {
    if (text.empty()) return {};
    // The first call only counts the wide characters, the second fills them in. Empty text
    // returned earlier because a length of 0 is an error to this call.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string system_message(DWORD error) {
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof text, nullptr);
    std::string message(text, length);
    // System messages end in a line break, which would split the line: "Access is denied." and its
    // break become "Access is denied. (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(error) + ")";
}

}  // namespace

CommandOutcome run_shell_command(const std::string& command, const std::filesystem::path& log) {
    CommandOutcome outcome;
    std::wstring processor(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", processor.data(), static_cast<DWORD>(processor.size()));
    // An unset variable gives 0 and one too long gives the size needed; both leave the string
    // empty.
    processor.resize(length > 0 && length < processor.size() ? length : 0);
    if (processor.empty()) processor = L"cmd.exe";
    // /s with the whole command in one pair of quotes: the processor takes
    // off exactly those and runs the rest as typed. /d skips AutoRun
    // commands, /v:off keeps '!' literal.
    std::wstring line = L"\"" + processor + L"\" /d /v:off /s /c \"" + widen_utf8(command) + L"\"";
    // TRUE lets the child inherit the log handle, which its standard output and error need.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        outcome.start_error = "cannot create " + quoted(log) + ": " + system_message(GetLastError());
        return outcome;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(processor.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    // Read before CloseHandle, which may change the last error.
    const DWORD start_error = GetLastError();
    CloseHandle(output);
    if (!started) {
        outcome.start_error = system_message(start_error);
        return outcome;
    }
    outcome.started = true;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    outcome.exited = true;
    // Codes above 0x7FFFFFFF turn negative here; describe_outcome casts them back.
    outcome.status = static_cast<int>(code);
    return outcome;
}

std::optional<std::string> shell_quoted_path(const std::filesystem::path& path) {
    const std::string text = display_path(path);
    if (command_processor_hazard(text)) return std::nullopt;
    return "\"" + text + "\"";
}

#else

CommandOutcome run_shell_command(const std::string& command, const std::filesystem::path& log) {
    CommandOutcome outcome;
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        outcome.start_error = "cannot create " + quoted(log) + ": " + std::strerror(errno);
        return outcome;
    }
    // Pending stdio text goes out now, so the child holds no second copy of it.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        outcome.start_error = std::strerror(errno);
        close(output);
        return outcome;
    }
    if (child == 0) {
        // The copies dup2 makes lack the close-on-exec flag, so they survive execl while `output`
        // itself does not.
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // The tool's own interrupt handler is not the command's business.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers copied from the parent; the
        // caller sees "exited with status 127".
        _exit(127);
    }
    close(output);
    int status = 0;
    // A signal can interrupt the wait, which then starts again.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            outcome.start_error = std::strerror(errno);
            return outcome;
        }
    }
    outcome.started = true;
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return outcome;
}

std::optional<std::string> shell_quoted_path(const std::filesystem::path& path) {
    // Inside single quotes only the quote itself is special: it is closed,
    // given escaped, and opened again.
    std::string in_quotes = "'";
    // The name it's becomes 'it'\''s'.
    for (char c : display_path(path)) in_quotes += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return in_quotes + "'";
}

#endif

}  // namespace packer
