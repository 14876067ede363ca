/*
 * Prepares launcher copies that carry a test bundle and runs them, either to their end or paused
 * at a known point. A paused launch blocks in a background task while the test's thread talks to
 * the application through two files: the application writes "ready" to report itself, and the test
 * writes "go" to let it end. The ids and the library path are filled in only after
 * wait_until_running succeeds. The task's result can be taken once, so whichever method takes it
 * stores it and sets finished_.
 */
#include "tests/hardening/hardening_support.h"

#include <cstdio>

#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr DWORD kLaunchTimeoutMilliseconds = 60000;
constexpr DWORD kPollMilliseconds = 10;
constexpr DWORD kReadyTimeoutMilliseconds = 60000;

}  // namespace


std::vector<std::wstring> run_folders_in(const std::wstring& temp) {
    std::vector<std::wstring> names;
    for (const std::wstring& name : names_in(temp)) {
        // The size test comes first because size() - 5 would wrap for a shorter name and compare
        // would throw. "onefile_1_2.lock" has 16 characters, so its last 5 are compared from index
        // 11 and it is left out.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, L".lock") != 0) names.push_back(name);
    }
    return names;
}


std::string build_output(const std::wstring& relative_path) {
    return read_whole_file(test_program_folder() + L"\\" + relative_path);
}

std::string hardening_app_library() { return build_output(L"app\\hardening_app.dll"); }

bool make_launcher_with_bundle(const std::wstring& exe, const std::string& bundle) {
    return CopyFileW((test_program_folder() + L"\\hardening-base.exe").c_str(), exe.c_str(), FALSE) &&
           attach_bundle(exe, bundle);
}

std::wstring make_private_folder(const std::wstring& stem) { return make_fresh_folder(temp_folder(), stem); }

ProcessOptions with_temp_folder(const std::wstring& temp) {
    ProcessOptions options;
    options.set_env = {{L"TMP", temp}, {L"TEMP", temp}};
    options.timeout_ms = kLaunchTimeoutMilliseconds;
    return options;
}

ProcessResult launch(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                     const ProcessOptions& options) {
    std::wstring command = quote_argument(exe);
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    ProcessOptions with_application = options;
    with_application.application = exe;
    return run_process(command, with_application);
}

PausedLaunch::PausedLaunch(const std::wstring& exe, const std::wstring& handshake_folder,
                           const ProcessOptions& options, const std::wstring& command)
    : ready_file_(handshake_folder + L"\\ready"), go_file_(handshake_folder + L"\\go") {
    // A leftover "ready" would be read as this launch's report, and a leftover "go" would release
    // it at once.
    DeleteFileW(ready_file_.c_str());
    DeleteFileW(go_file_.c_str());
    std::vector<std::wstring> arguments = {L"pause", ready_file_, go_file_};
    if (!command.empty()) arguments.push_back(command);
    // The async policy starts the launch now; a deferred one would not run until get(). The
    // captures are copies, so the task uses nothing of this object.
    run_ = std::async(std::launch::async, [exe, options, arguments] { return launch(exe, arguments, options); });
}

PausedLaunch::~PausedLaunch() {
    // Releases the application first, since destroying the future would otherwise block until the
    // launch ended by itself.
    if (!finished_) finish();
}

::testing::AssertionResult PausedLaunch::wait_until_running() {
    for (DWORD waited = 0; waited < kReadyTimeoutMilliseconds; waited += kPollMilliseconds) {
        if (exists(ready_file_)) {
            const std::string bytes = read_whole_file(ready_file_);
            const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
            const size_t line_end = text.find(L'\n');
            // Both line ends must be there. For "12\nC:\a.dll\n0" they are at 2 and 11, so the
            // path is the 8 characters from index 3 and the last id starts at 12.
            const size_t path_end = line_end == std::wstring::npos ? line_end : text.find(L'\n', line_end + 1);
            if (path_end != std::wstring::npos) {
                application_process_id_ = static_cast<DWORD>(std::stoul(text.substr(0, line_end)));
                library_path_ = text.substr(line_end + 1, path_end - line_end - 1);
                started_process_id_ = static_cast<DWORD>(std::stoul(text.substr(path_end + 1)));
                return ::testing::AssertionSuccess();
            }
            // Seen before its bytes were readable: look again.
        }
        // A zero wait only asks whether the launch has ended.
        if (run_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            result_ = run_.get();
            finished_ = true;
            const ProcessResult& ended = result_;
            char code[16];
            snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(ended.exit_code));
            return ::testing::AssertionFailure()
                   << "the launch ended before the application reported itself: started " << ended.started
                   << ", start error " << ended.start_error << ", exit code " << code << ", output \"" << ended.out
                   << "\", errors \"" << ended.err << "\"";
        }
        Sleep(kPollMilliseconds);
    }
    return ::testing::AssertionFailure() << "the application did not report itself within a minute";
}

void PausedLaunch::release() { write_file(go_file_, "go"); }

ProcessResult PausedLaunch::finish() {
    if (!finished_) {
        release();
        result_ = run_.get();
        finished_ = true;
    }
    return result_;
}
