// The launchers a user's own project made with onefile (see
// build_consumers.sh), run as a user runs them: the wrapped program, and the
// same program packed as it is, see their arguments, find the file shipped
// next to them, and their exit codes pass through whole; nothing is left in
// %TEMP%.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

std::wstring work_folder() {
    const std::wstring self = self_path();
    return self.substr(0, self.rfind(L'\\')) + L"\\work";
}

// The program's lines, without the carriage returns its text mode adds.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Which build made it, and which launcher: the library's or the program's.
class ConsumerLauncher : public testing::TestWithParam<std::tuple<const wchar_t*, const wchar_t*>> {};

TEST_P(ConsumerLauncher, RunsTheWrappedProgram) {
    const std::wstring exe =
        work_folder() + L"\\" + std::get<0>(GetParam()) + L"\\" + std::get<1>(GetParam()) + L".exe";
    ASSERT_TRUE(is_file(exe)) << narrow(exe) << " was not built";
    ScratchFolder temp(L"consumer_temp");
    ProcessOptions options;
    options.set_env = {{L"TMP", temp.path()}, {L"TEMP", temp.path()}};
    options.application = exe;
    const std::vector<std::wstring> arguments = {L"0x12345678", L"two words", L"gr\u00fc\u00dfe"};
    std::wstring command = quote_argument(exe);
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);

    const ProcessResult run = run_process(command, options);
    ASSERT_TRUE(run.started) << run.start_error;
    EXPECT_EQ(run.exit_code, 0x12345678u) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{
                                     "greeting=Hello from the folder the launcher unpacked",
                                     "arg0=" + narrow(exe),
                                     "arg1=0x12345678",
                                     "arg2=two words",
                                     "arg3=gr\xc3\xbc\xc3\x9f" "e",
                                 }));
    EXPECT_EQ(names_in(temp.path()), std::vector<std::wstring>{}) << "the unpack folder was left";
}

INSTANTIATE_TEST_SUITE_P(BuiltBy, ConsumerLauncher,
                         testing::Combine(testing::Values(L"by_package", L"by_subdirectory"),
                                          testing::Values(L"hello", L"hello-program")),
                         [](const testing::TestParamInfo<ConsumerLauncher::ParamType>& info) {
                             std::string name = narrow(std::get<0>(info.param)) + "_" + narrow(std::get<1>(info.param));
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
