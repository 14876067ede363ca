// The launcher in a console of its own, as a command-line user runs it
// (through the helper in tests/support/console_host.h): what lands on the
// console's screen, what reaches the application from its keyboard, and what
// a real Ctrl+C or Ctrl+Break does to a launch of either flavour.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"
#include "tests/support/console_host.h"
#include "tests/support/launch_test.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

class ConsoleLaunch : public LaunchTest {
protected:
    // A copy of the console launcher built without a bundle; carrying
    // `entries` unless `bundle` is false.
    std::wstring make_launcher(const std::wstring& name, const std::vector<BundleEntry>& entries,
                               bool bundle = true) {
        return copy_launcher(L"e2e-console-base.exe", name, entries, bundle);
    }

    // Runs `exe` in a console of its own; its unpack folder must be gone at
    // the end of the test.
    ConsoleRun run_in_console(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                              const std::wstring& event = L"none", const std::wstring& ready_file = L"-",
                              const std::wstring& typed = L"-") {
        const std::wstring result_file = work_ + L"\\result" + std::to_wstring(++runs_) + L".txt";
        ConsoleRun run = ::run_in_console(result_file, exe, arguments, event, ready_file, typed);
        if (run.facts.count("pid")) parents_.push_back(static_cast<DWORD>(std::stoul(run.facts["pid"])));
        return run;
    }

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

// ---------------------------------------------------------------------------
// A real console event, sent to every process of the console once the
// application shows it runs. The windowed launcher's handler holds the child
// to a 5 s limit and then ends the run itself; the console launcher leaves
// Ctrl+C and Ctrl+Break to the application it runs and ends with what the
// application ends with. Wine's console server generates Ctrl+C only and
// refuses Ctrl+Break; there the handler's answer to Ctrl+Break is shown by
// cleanup_tests.

// How the launcher's exit code is judged.
enum class ExitIs {
    AfterTheEvent,   // windowed: the system's default end, Wine's (0), or the child's code won the race
    TheGivenCode,    // console: the application's own code
    SystemDefault,   // console: what the system's default handling gives a process for the event
};

struct EventCase {
    const char* name;
    const wchar_t* base;                     // the launcher copied: its flavour
    const wchar_t* event;                    // ctrl-c or ctrl-break
    std::vector<std::wstring> arguments;     // the application's; "{file}" stands for a file in the work folder
    const wchar_t* ready_suffix;             // the application's process id lands in "{file}" + this
    ExitIs exit_is;
    uint32_t exit_code;                      // the given code, or the child's for AfterTheEvent
    DWORD at_least_ms;
    DWORD below_ms;                          // 0: no upper bound
    int finished;                            // whether "{file}" must exist afterwards (-1: not judged)
};

constexpr const wchar_t* kWindowed = L"e2e-base.exe";
constexpr const wchar_t* kConsole = L"e2e-console-base.exe";

const EventCase kEventCases[] = {
    // The application ignores the event and ends by itself with 7, 2 s after
    // starting: the parent waits for it, then removes the folder.
    {"Windowed_CtrlC_ChildThatEndsInTime", kWindowed, L"ctrl-c", {L"ignore-events", L"2000", L"7", L"{file}"},
     L".ready", ExitIs::AfterTheEvent, 7u, 0, 4500, 1},
    // It would run a minute: the parent terminates it (exit code 0) after 5 s.
    {"Windowed_CtrlC_ChildThatIgnoresIt", kWindowed, L"ctrl-c", {L"ignore-events", L"60000", L"7", L"{file}"},
     L".ready", ExitIs::AfterTheEvent, 0u, 4900, 30000, 0},
    {"Console_CtrlC_HandledOwnCode", kConsole, L"ctrl-c", {L"handle-events", L"5", L"{file}"}, L"",
     ExitIs::TheGivenCode, 5u, 0, 0, -1},
    {"Console_CtrlC_DefaultHandling", kConsole, L"ctrl-c", {L"await-events", L"{file}"}, L"", ExitIs::SystemDefault,
     0u, 0, 0, -1},
    // Longer than the 5 s a closing console allows: nobody stops it.
    {"Console_CtrlC_IgnoredReturnsLater", kConsole, L"ctrl-c", {L"ignore-events", L"8000", L"7", L"{file}"},
     L".ready", ExitIs::TheGivenCode, 7u, 6000, 0, -1},
    {"Console_CtrlBreak_HandledOwnCode", kConsole, L"ctrl-break", {L"handle-events", L"5", L"{file}"}, L"",
     ExitIs::TheGivenCode, 5u, 0, 0, -1},
    {"Console_CtrlBreak_DefaultHandling", kConsole, L"ctrl-break", {L"await-events", L"{file}"}, L"",
     ExitIs::SystemDefault, 0u, 0, 0, -1},
    {"Console_CtrlBreak_IgnoredReturnsLater", kConsole, L"ctrl-break", {L"ignore-events", L"8000", L"7", L"{file}"},
     L".ready", ExitIs::TheGivenCode, 7u, 6000, 0, -1},
};

class RealConsoleEvent : public ConsoleLaunch, public testing::WithParamInterface<EventCase> {};

TEST_P(RealConsoleEvent, EndsTheLaunchAsItsFlavourRequires) {
    const EventCase& c = GetParam();
    const bool wine = running_under_wine();
    if (wine && std::wstring(c.event) == L"ctrl-break") GTEST_SKIP() << "Wine's console server refuses Ctrl+Break";
    const std::wstring exe = copy_launcher(c.base, L"tool.exe", {{L"e2e_app.dll", app_}});
    const std::wstring file = work_ + L"\\running";
    std::vector<std::wstring> arguments;
    for (const std::wstring& argument : c.arguments) arguments.push_back(argument == L"{file}" ? file : argument);
    ConsoleRun run = run_in_console(exe, arguments, c.event, file + c.ready_suffix);
    ASSERT_EQ(run.facts["delivered"], "1");
    ASSERT_EQ(run.facts["application_seen"], "1");
    EXPECT_EQ(run.facts["application_gone"], "1");
    switch (c.exit_is) {
        case ExitIs::AfterTheEvent: {
            // After the handler returns, the system's default handling ends the
            // parent; the parent's main thread, whose wait for the child ended
            // too, may get to its own end first and exit with the child's code.
            const uint32_t code = run.exit_code();
            EXPECT_TRUE(code == kStatusControlCExit || code == 0u || code == c.exit_code) << code;
            break;
        }
        case ExitIs::TheGivenCode:
            // The parent ends with what its child ended with.
            EXPECT_EQ(run.facts["exit"], run.facts["application_exit"]);
            EXPECT_EQ(run.exit_code(), c.exit_code);
            break;
        case ExitIs::SystemDefault:
            EXPECT_EQ(run.facts["exit"], run.facts["application_exit"]);
            EXPECT_EQ(run.facts["exit"], run.facts["reference_exit"])
                << "not the code the system gives a process it ends for this event";
            if (!wine) {
                EXPECT_EQ(run.exit_code(), kStatusControlCExit);
            }
            break;
    }
    EXPECT_GE(std::stoul(run.facts["ms"]), c.at_least_ms);
    if (c.below_ms != 0) {
        EXPECT_LT(std::stoul(run.facts["ms"]), c.below_ms);
    }
    if (c.finished == 1) {
        EXPECT_TRUE(exists(file)) << "the child was cut short";
    } else if (c.finished == 0) {
        EXPECT_FALSE(exists(file)) << "the child was not stopped";
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, RealConsoleEvent, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });
