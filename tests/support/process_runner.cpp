/*
 * Starts child processes for tests and collects their output, exit code and any start error.
 * run_process does the main work: it prepares pipes and an environment block, starts the child,
 * drains both pipes on threads while it waits, and joins the threads before it returns.
 * run_self_role uses it to run this program again in a named role, whereas start_self_role returns
 * at once with a process handle and captures nothing.
 */
#include "tests/support/process_runner.h"

#include <map>
#include <thread>

namespace {

// Reads a pipe to its end on a thread of its own, so a child that fills one
// stream while we wait on the other cannot deadlock.
std::thread drain(HANDLE pipe, std::string* sink) {
    // The thread writes through `sink` and closes the pipe itself, so the caller must keep the
    // string alive until it has joined the thread and must not close the handle.
    return std::thread([pipe, sink] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
        CloseHandle(pipe);
    });
}

std::wstring build_environment(const ProcessOptions& options) {
    // Windows ignores case in variable names, so the map does too: setting "PATH" replaces an
    // inherited "Path" instead of adding a second entry.
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings, and an empty string ends it.
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (eq == std::wstring::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    // Removal comes first, so a name listed in both options ends up set.
    for (const auto& name : options.unset_env) vars.erase(name);
    for (const auto& [name, value] : options.set_env) vars[name] = value;
    std::wstring result;
    for (const auto& [name, value] : vars) {
        result += name + L"=" + value;
        result.push_back(L'\0');
    }
    // The additional zero after the last entry's own marks the end of the block.
    result.push_back(L'\0');
    return result;
}

}  // namespace

std::wstring widen(const std::string& text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call just measures, since the byte count differs from the unit count: "é" is one
    // UTF-16 unit but two bytes. With an explicit length no terminating zero is counted.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring self_path() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // The returned length leaves out the terminating zero, so this cuts the buffer to the path
    // itself.
    path.resize(n);
    return path;
}

// A path without a backslash comes back whole, because rfind then gives npos.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring test_program_folder() { return folder_of(self_path()); }

ProcessResult run_process(const std::wstring& command_line, const ProcessOptions& options) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (options.capture) {
        CreatePipe(&out_read, &out_write, &inheritable, 0);
        CreatePipe(&err_read, &err_write, &inheritable, 0);
        // Both ends were created inheritable, but the child needs the write ends alone. The read
        // ends stay private to this process.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        // STARTF_USESTDHANDLES covers all three streams, so an input that was not given falls back
        // to this process's own. Handles passed in the options must be inheritable. With a
        // stdout_handle the child's standard output bypasses the pipe.
        startup.hStdInput = options.stdin_handle ? options.stdin_handle : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = options.stdout_handle ? options.stdout_handle : out_write;
        startup.hStdError = err_write;
        // With its write end closed, the error pipe is at its end at once, so the reader finishes
        // with result.err empty.
        if (options.no_stderr) {
            CloseHandle(err_write);
            err_write = nullptr;
            startup.hStdError = nullptr;
        }
    }
    if (options.show_window >= 0) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.show_window);
    }
    std::wstring environment = build_environment(options);
    // CreateProcessW may write into the command line, so it gets a copy it can change.
    std::wstring mutable_command = command_line;
    PROCESS_INFORMATION info = {};
    BOOL ok = CreateProcessW(options.application.empty() ? nullptr : options.application.c_str(),
                             mutable_command.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, environment.data(),
                             options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                             &startup, &info);
    if (!ok) result.start_error = GetLastError();
    // Our copies of the write ends must go, or the readers never see the end.
    if (out_write) CloseHandle(out_write);
    if (err_write) CloseHandle(err_write);
    std::thread out_thread, err_thread;
    // The readers are started even when the process was not: the write ends are closed by now, so
    // they finish at once and close the read ends.
    if (options.capture) {
        out_thread = drain(out_read, &result.out);
        err_thread = drain(err_read, &result.err);
    }
    if (ok) {
        result.started = true;
        result.process_id = info.dwProcessId;
        CloseHandle(info.hThread);
        if (WaitForSingleObject(info.hProcess, options.timeout_ms) != WAIT_OBJECT_0) {
            result.timed_out = true;
            TerminateProcess(info.hProcess, 0xDEAD);
            // TerminateProcess returns before the process is gone; waiting makes the exit code
            // read below the final one.
            WaitForSingleObject(info.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result.exit_code = code;
        CloseHandle(info.hProcess);
    }
    // A reader ends when the last write handle is closed. A process that the child started and
    // that inherited one holds up the join, even after the child has ended.
    if (out_thread.joinable()) out_thread.join();
    if (err_thread.joinable()) err_thread.join();
    return result;
}

ProcessResult run_self_role(const std::wstring& role, const std::vector<std::wstring>& arguments,
                            const ProcessOptions& options) {
    // The role is added without quotes, so it must be a single word; the arguments may hold spaces
    // or quotes.
    std::wstring command = quote_argument(self_path()) + L" --role " + role;
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    return run_process(command, options);
}

// The caller owns the returned handle and must close it; nullptr means the start failed. Unlike
// run_process, it passes on no inheritable handles and sets no time limit.
HANDLE start_self_role(const std::wstring& role, const std::vector<std::wstring>& arguments) {
    std::wstring command = quote_argument(self_path()) + L" --role " + role;
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}
