// The console launcher in a console of its own, as a command-line user runs
// it: what lands on the console's screen, what reaches the application from
// its keyboard, and what Ctrl+C and Ctrl+Break do to a launch.
//
// The test driver starts a helper of its own with CREATE_NEW_CONSOLE; the
// helper starts the launcher in that console the way a shell does (no
// handles passed, nothing inherited), types into the console's input, sends
// the console control event to every process of the console, waits for the
// launcher, reads the screen back and writes what it saw to a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

constexpr uint32_t kStatusControlCExit = 0xC000013A;  // Windows' default handling of Ctrl+C and Ctrl+Break
constexpr DWORD kLaunchTimeoutMs = 60000;

using Facts = std::map<std::string, std::string>;

BOOL WINAPI survive_the_event(DWORD) { return TRUE; }

// Types `text` and Enter into this process's console.
void type_into_console(const std::wstring& text) {
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    std::vector<INPUT_RECORD> records;
    for (wchar_t c : text + L"\r") {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD record = {};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent.bKeyDown = down;
            record.Event.KeyEvent.wRepeatCount = 1;
            record.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            record.Event.KeyEvent.uChar.UnicodeChar = c;
            records.push_back(record);
        }
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
    CloseHandle(input);
}

// Every line of this process's console screen, trailing blanks removed.
std::string read_screen() {
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    std::string screen;
    if (!GetConsoleScreenBufferInfo(output, &info)) {
        // Wine's console host keeps no screen without a graphics driver
        // (scripts/wine-prefix.sh sets the null one).
        screen = "(no screen buffer to read: error " + std::to_string(GetLastError()) + ")\n";
    } else {
        std::wstring row(info.dwSize.X, L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
            DWORD got = 0;
            ReadConsoleOutputCharacterW(output, row.data(), info.dwSize.X, COORD{0, y}, &got);
            std::wstring line = row.substr(0, got);
            line.erase(line.find_last_not_of(L' ') + 1);
            screen += narrow(line) + "\n";
        }
    }
    CloseHandle(output);
    return screen;
}

DWORD process_id_in(const std::wstring& path) {
    const std::string text = read_whole_file(path);
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
}

}  // namespace

// A process that leaves console events to the system: what the system's
// default handling makes of an event here, to compare the launcher with.
ONEFILE_TEST_ROLE(await_event) {
    Sleep(kLaunchTimeoutMs);
    return 96;
}

//   --role console_host <result file> <ready file|-> <none|ctrl-c|ctrl-break> <typed line|-> <launcher> <args...>
ONEFILE_TEST_ROLE(console_host) {
    if (argc < 5) return 3;
    const std::wstring result_file = argv[0], ready_file = argv[1], event = argv[2], typed = argv[3];
    SetConsoleCtrlHandler(survive_the_event, TRUE);
    Facts facts;

    std::wstring command = quote_argument(argv[4]);
    for (int i = 5; i < argc; ++i) command += L" " + quote_argument(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher = {};
    if (!CreateProcessW(argv[4], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &launcher)) {
        return 4;
    }
    CloseHandle(launcher.hThread);
    facts["pid"] = std::to_string(launcher.dwProcessId);

    // The application's process, once it says it runs.
    HANDLE application = nullptr;
    if (ready_file != L"-") {
        for (int waited = 0; waited < 600 && process_id_in(ready_file) == 0; ++waited) Sleep(50);
        application = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id_in(ready_file));
        facts["application_seen"] = application != nullptr ? "1" : "0";
    }
    if (typed != L"-") type_into_console(typed);

    ULONGLONG sent = GetTickCount64();
    PROCESS_INFORMATION reference = {};
    if (event != L"none") {
        // Started in the same console, so the same event reaches it.
        std::wstring reference_command = quote_argument(self_path()) + L" --role await_event";
        if (CreateProcessW(nullptr, reference_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &reference)) {
            CloseHandle(reference.hThread);
            Sleep(500);  // until it has attached to the console
        }
        sent = GetTickCount64();
        const DWORD code = event == L"ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        facts["delivered"] = GenerateConsoleCtrlEvent(code, 0) ? "1" : "0";
    }

    const bool ended = WaitForSingleObject(launcher.hProcess, kLaunchTimeoutMs) == WAIT_OBJECT_0;
    facts["ms"] = std::to_string(GetTickCount64() - sent);
    facts["ended"] = ended ? "1" : "0";
    if (!ended) TerminateProcess(launcher.hProcess, 0xDEAD);
    DWORD code = 0;
    GetExitCodeProcess(launcher.hProcess, &code);
    facts["exit"] = std::to_string(code);
    CloseHandle(launcher.hProcess);
    if (application != nullptr) {
        // The launcher waited for its application: it must be gone by now.
        facts["application_gone"] = WaitForSingleObject(application, 0) == WAIT_OBJECT_0 ? "1" : "0";
        DWORD application_code = 0;
        GetExitCodeProcess(application, &application_code);
        facts["application_exit"] = std::to_string(application_code);
        CloseHandle(application);
    }
    if (reference.hProcess != nullptr) {
        if (WaitForSingleObject(reference.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(reference.hProcess, 1);
        DWORD reference_code = 0;
        GetExitCodeProcess(reference.hProcess, &reference_code);
        facts["reference_exit"] = std::to_string(reference_code);
        CloseHandle(reference.hProcess);
    }

    std::string text;
    for (const auto& [key, value] : facts) text += key + "=" + value + "\n";
    write_file(result_file, text);
    write_file(result_file + L".screen", read_screen());
    return 0;
}

namespace {

bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct ConsoleRun {
    Facts facts;
    std::string screen;
    uint32_t exit_code() const { return static_cast<uint32_t>(std::stoul(facts.at("exit"))); }
};

class ConsoleLaunch : public testing::Test {
protected:
    void SetUp() override {
        const std::wstring base = test_program_folder() + L"\\work";
        CreateDirectoryW(base.c_str(), nullptr);
        work_ = make_fresh_folder(base, widen(testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_FALSE(work_.empty());
        app_ = read_whole_file(test_program_folder() + L"\\apps\\e2e_app.dll");
        ASSERT_GT(app_.size(), 1000u);
    }
    void TearDown() override {
        for (DWORD parent : parents_) EXPECT_FALSE(has_unpack_folder_of(parent)) << "left by launch " << parent;
        delete_tree_for_tests(work_);
    }

    // A copy of the console launcher built without a bundle; carrying
    // `entries` unless `bundle` is false.
    std::wstring make_launcher(const std::wstring& name, const std::vector<BundleEntry>& entries,
                               bool bundle = true) {
        const std::wstring exe = work_ + L"\\" + name;
        EXPECT_TRUE(CopyFileW((test_program_folder() + L"\\e2e-console-base.exe").c_str(), exe.c_str(), FALSE));
        if (bundle) EXPECT_TRUE(attach_bundle(exe, make_bundle(entries)));
        return exe;
    }

    // Runs `exe` with `arguments` in a new console through the helper above.
    ConsoleRun run_in_console(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                              const std::wstring& event = L"none", const std::wstring& ready_file = L"-",
                              const std::wstring& typed = L"-") {
        const std::wstring result_file = work_ + L"\\result" + std::to_wstring(++runs_) + L".txt";
        std::wstring command = quote_argument(self_path()) + L" --role console_host " +
                               quote_argument(result_file) + L" " + quote_argument(ready_file) + L" " + event +
                               L" " + quote_argument(typed) + L" " + quote_argument(exe);
        for (const auto& argument : arguments) command += L" " + quote_argument(argument);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        ConsoleRun run;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                            nullptr, &startup, &info)) {
            ADD_FAILURE() << "no helper: error " << GetLastError();
            return run;
        }
        CloseHandle(info.hThread);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 2 * kLaunchTimeoutMs), WAIT_OBJECT_0);
        CloseHandle(info.hProcess);
        const std::string text = read_whole_file(result_file);
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            const size_t equals = line.find('=');
            if (equals != std::string::npos) run.facts[line.substr(0, equals)] = line.substr(equals + 1);
            start = end == std::string::npos ? text.size() : end + 1;
        }
        run.screen = read_whole_file(result_file + L".screen");
        EXPECT_EQ(run.facts["ended"], "1") << "the launcher did not end within a minute";
        if (run.facts.count("pid")) parents_.push_back(static_cast<DWORD>(std::stoul(run.facts["pid"])));
        if (!run.facts.count("exit")) run.facts["exit"] = "4294967295";
        return run;
    }

    std::wstring work_;
    std::string app_;
    std::vector<DWORD> parents_;
    int runs_ = 0;
};

}  // namespace

TEST_F(ConsoleLaunch, OutputAndInputGoThroughTheConsoleAndTheExitCodeKeepsAll32Bits) {
    const std::wstring exe = make_launcher(L"tool.exe", {{L"e2e_app.dll", app_}});
    const struct {
        const char* what;
        std::vector<std::wstring> arguments;
        std::wstring typed;
        uint32_t exit_code;
        std::vector<std::string> on_screen;
    } cases[] = {
        {"output", {L"report", L"shown on the screen"}, L"-", 0u, {"arg2=shown on the screen", "argc=3"}},
        {"input", {L"echo-input"}, L"typed by the user", 0u, {"input=typed by the user"}},
        {"exit code", {L"exit", L"0x87654321"}, L"-", 0x87654321u, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRun run = run_in_console(exe, c.arguments, L"none", L"-", c.typed);
        EXPECT_EQ(run.exit_code(), c.exit_code);
        for (const std::string& text : c.on_screen) EXPECT_NE(run.screen.find(text), std::string::npos) << run.screen;
    }
}

TEST_F(ConsoleLaunch, TheLaunchersOwnFailureMessagesAppearInTheConsole) {
    const struct {
        const char* what;
        std::wstring launcher;
        std::string message;
    } cases[] = {
        {"no bundle at all (standard output)", make_launcher(L"nothing.exe", {}, false),
         "Error, couldn't find attached data header."},
        {"first entry is not a library (standard error, from the child)",
         make_launcher(L"text.exe", {{L"notes.txt", "just text"}, {L"e2e_app.dll", app_}}),
         "Error, load DLL. ([Error 193] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRun run = run_in_console(c.launcher, {L"report"});
        EXPECT_EQ(run.exit_code(), 2u);
        EXPECT_NE(run.screen.find(c.message), std::string::npos) << run.screen;
    }
}

TEST_F(ConsoleLaunch, CtrlCAndCtrlBreakAreTheApplicationsToHandle) {
    const std::wstring exe = make_launcher(L"tool.exe", {{L"e2e_app.dll", app_}});
    const std::wstring ready = work_ + L"\\running";
    const bool wine = running_under_wine();
    const struct {
        const char* what;
        std::vector<std::wstring> arguments;
        std::wstring ready_file;
        bool system_default;     // the launcher ends as the system's default handling ends a process
        uint32_t exit_code;      // otherwise this
        DWORD at_least_ms;
    } behaviours[] = {
        {"handled, own code", {L"handle-events", L"5", ready}, ready, false, 5u, 0},
        {"default handling", {L"await-events", ready}, ready, true, 0u, 0},
        // Longer than the 5 s a closing console allows: nobody stops it.
        {"ignored, returns later", {L"ignore-events", L"8000", L"7", ready}, ready + L".ready", false, 7u, 6000},
    };
    // Wine's console server generates Ctrl+C only and refuses Ctrl+Break;
    // there the handler's answer to Ctrl+Break is shown by cleanup_tests.
    std::vector<const wchar_t*> events = {L"ctrl-c"};
    if (!wine) events.push_back(L"ctrl-break");
    for (const wchar_t* event : events) {
        for (const auto& behaviour : behaviours) {
            SCOPED_TRACE(narrow(event) + ", " + behaviour.what);
            DeleteFileW(behaviour.ready_file.c_str());
            ConsoleRun run = run_in_console(exe, behaviour.arguments, event, behaviour.ready_file);
            ASSERT_EQ(run.facts["delivered"], "1");
            ASSERT_EQ(run.facts["application_seen"], "1");
            EXPECT_EQ(run.facts["application_gone"], "1");
            // The parent ends with what its child ended with, whatever that was.
            EXPECT_EQ(run.facts["exit"], run.facts["application_exit"]);
            if (behaviour.system_default) {
                EXPECT_EQ(run.facts["exit"], run.facts["reference_exit"])
                    << "not the code the system gives a process it ends for this event";
                if (!wine) EXPECT_EQ(run.exit_code(), kStatusControlCExit);
            } else {
                EXPECT_EQ(run.exit_code(), behaviour.exit_code);
            }
            EXPECT_GE(std::stoul(run.facts["ms"]), behaviour.at_least_ms);
        }
    }
}
