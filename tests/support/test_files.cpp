/*
 * Prepares folders beside the test program and runs background processes for tests to inspect.
 * BackgroundProcess polls module_path_of until the child's image path is readable, and only then
 * reports running.
 */
#include "tests/support/test_files.h"

#include <psapi.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr DWORD kModuleLoadTimeoutMs = 20000;
constexpr DWORD kModuleLoadPollMs = 10;

}  // namespace

// Appending to the name gives a sibling, not a child: C:\t\bin becomes C:\t\bin_link.
std::wstring linked_program_folder() { return test_program_folder() + L"_link"; }

std::wstring fresh_fixture_folder(const std::wstring& name) {
    const std::wstring fixtures = test_program_folder() + L"\\fixtures";
    CreateDirectoryW(fixtures.c_str(), nullptr);
    const std::wstring folder = fixtures + L"\\" + name;
    delete_tree_for_tests(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::wstring short_path_of(const std::wstring& path) {
    // This size includes the terminator but the second call's length does not, so length < size
    // means success.
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring result(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), result.data(), size);
    result.resize(length < size ? length : 0);
    return result;
}

std::wstring module_path_of(HANDLE process) {
    std::wstring path(4096, L'\0');
    const DWORD length = K32GetModuleFileNameExW(process, nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

BackgroundProcess::BackgroundProcess(const std::wstring& application, const std::wstring& command_line,
                                     HANDLE standard_input) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (standard_input != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = standard_input;
    }
    // CreateProcessW may write into its command line, hence the copy.
    std::wstring mutable_command = command_line;
    if (!CreateProcessW(application.c_str(), mutable_command.data(), nullptr, nullptr,
                        standard_input != nullptr, 0, nullptr, nullptr, &startup, &info_)) {
        // Null handles make the destructor return early.
        info_ = {};
        return;
    }
    for (DWORD waited = 0; waited < kModuleLoadTimeoutMs; waited += kModuleLoadPollMs) {
        if (!module_path_of(info_.hProcess).empty()) {
            loaded_ = true;
            return;
        }
        // The wait doubles as the poll delay and notices a child that ends early; loaded_ then
        // stays false, but the handles remain open until destruction.
        if (WaitForSingleObject(info_.hProcess, kModuleLoadPollMs) == WAIT_OBJECT_0) return;
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    // Termination is asynchronous, so waiting ensures the process has ended before later code
    // touches its files.
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
}

std::wstring sleeper_command_line(const std::wstring& spelling) {
    return quote_argument(spelling) + L" --role sleep";
}
