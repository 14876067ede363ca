// The child's command line as the system splits it again.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "child/command_line.h"
#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/quoting_cases.h"
#include "tests/support/test_roles.h"

namespace {

// Carries a path from the test into the role's process. When it is unset, the role leaves
// g_state.own_path as it finds it.
constexpr wchar_t kOwnPathVariable[] = L"CHILD_TEST_OWN_PATH";
// Counted in characters without the terminating null, as size() gives it for the rebuilt line
// below.
constexpr size_t kLongestCommandLine = 32767;

void write_stdout(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The system returns the array and its strings as one block, so each string is copied before the
// single LocalFree. A failed split gives an empty list.
std::vector<std::wstring> split_by_the_system(const std::wstring& command_line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> list;
    for (int i = 0; arguments != nullptr && i < count; ++i) list.push_back(arguments[i]);
    LocalFree(arguments);
    return list;
}

}  // namespace

// Builds the child's command line from this process's own and prints it.
ONEFILE_TEST_ROLE(rebuild_command_line) {
    wchar_t own_path[4096];
    if (GetEnvironmentVariableW(kOwnPathVariable, own_path, 4096) > 0) wcscpy(g_state.own_path, own_path);
    // No newline is added, since the tests compare and measure the whole output.
    write_stdout(narrow(build_child_command_line()));
    return 0;
}

namespace {

struct CommandLineCase {
    const char* what;
    std::vector<std::wstring> arguments;  // after "--role rebuild_command_line"
    std::wstring expected_tail;           // the text after those two words
    std::wstring own_path;                // empty: the module path as the system gives it
};

ProcessResult rebuild(const std::vector<std::wstring>& arguments, const std::wstring& own_path = L"") {
    // A short typed name: the child's argument 0 must be the full path anyway.
    std::wstring command = L"t --role rebuild_command_line";
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    ProcessOptions options;
    options.application = self_path();
    if (!own_path.empty()) options.set_env.push_back({kOwnPathVariable, own_path});
    return run_process(command, options);
}

}  // namespace

TEST(ChildCommandLine, TableRoundTripsThroughTheSystemsSplitter) {
    std::vector<CommandLineCase> cases = {
        {"module path with a blank", {}, L"", L"C:\\Program Files\\My App\\launcher.exe"},
    };
    // These cases leave own_path empty, so the role sets no path and the test expects self_path().
    for (const QuotingCase& c : quoting_cases()) cases.push_back({c.what, c.arguments, c.quoted_tail});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult run = rebuild(c.arguments, c.own_path);
        ASSERT_EQ(run.exit_code, 0u);
        const std::wstring own = c.own_path.empty() ? self_path() : c.own_path;
        const std::wstring command_line = widen(run.out);
        // Argument 0 gets quotes only when it holds a blank, as the "C:\Program Files" path of the
        // first case does.
        const std::wstring quoted_own = own.find(L' ') == std::wstring::npos ? own : L"\"" + own + L"\"";
        EXPECT_EQ(command_line, quoted_own + L" --role rebuild_command_line" + c.expected_tail);

        std::vector<std::wstring> expected = {own, L"--role", L"rebuild_command_line"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        // Checks the meaning apart from the exact text: the system's splitter must give back the
        // arguments that went in.
        EXPECT_EQ(split_by_the_system(command_line), expected);
    }
}

TEST(ChildCommandLine, ExactlyTheLongestCommandLineFitsAndOneMoreAborts) {
    const std::wstring fixed = self_path() + L" --role rebuild_command_line ";
    // The x's need no quotes, so each adds one character. With a self_path() of 40 characters and
    // no blank, fixed has 69 and fill is 32698.
    const size_t fill = kLongestCommandLine - fixed.size();
    ProcessResult fits = rebuild({std::wstring(fill, L'x')});
    EXPECT_EQ(fits.exit_code, 0u);
    EXPECT_EQ(widen(fits.out).size(), kLongestCommandLine);

    // The command that starts this run begins with "t", not the full path, so it stays below the
    // limit itself: 32729 characters in the same example.
    ProcessResult too_long = rebuild({std::wstring(fill + 1, L'x')});
    EXPECT_EQ(too_long.exit_code, 0xC0000409u) << "aborts, nothing truncated";
    // Empty output shows that the role ended before it printed anything.
    EXPECT_EQ(too_long.out, "");
}
