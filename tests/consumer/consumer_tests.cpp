// The launchers a user's own project made with onefile (see
// build_consumers.sh), run as a user runs them: the wrapped program sees its
// arguments, finds the file shipped next to it, and its exit code passes
// through whole, as does the same program packed as it is (MAIN_PROGRAM);
// nothing is left in %TEMP%. A wrapped program opens files
// named on its command line with fopen, names outside the ANSI code page
// only under the UTF-8 code page. The installed example runs too.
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

// The package found through onefile_DIR, through CMAKE_PREFIX_PATH, through
// the installed toolchain file alone, and onefile built as a part of the project.
INSTANTIATE_TEST_SUITE_P(BuiltBy, ConsumerLauncher,
                         testing::Combine(testing::Values(L"by_package_dir", L"by_prefix_path", L"by_toolchain",
                                                          L"by_subdirectory"),
                                          testing::Values(L"hello", L"hello-program")),
                         [](const testing::TestParamInfo<ConsumerLauncher::ParamType>& info) {
                             std::string name = narrow(std::get<0>(info.param)) + "_" + narrow(std::get<1>(info.param));
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

ProcessResult run_in(const std::wstring& exe, const std::wstring& folder, const std::vector<std::wstring>& arguments) {
    ProcessOptions options;
    options.application = exe;
    options.current_directory = folder;
    std::wstring command = quote_argument(exe);
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    return run_process(command, options);
}

// show.dll, wrapped by run_code.c, fopen()s the name it is given. The
// wrapper hands it the name in the ANSI code page: whole for any name with
// the UTF-8 code page in the launcher's manifest, and without it whole only
// for a name the ANSI code page (Wine's default, 1252) can spell. A whole
// manifest of the project's own (MANIFEST) is the one in force.
TEST(CodePage, FopenOpensTheNamedFileWhereTheCodePageSpellsIt) {
    ASSERT_EQ(GetACP(), 1252u) << "the cases below assume Wine's default ANSI code page";
    struct Case {
        const wchar_t* launcher;
        const wchar_t* name;
        bool opened;
    };
    const Case cases[] = {
        {L"show_utf8.exe", L"\u00fc.txt", true},
        {L"show_utf8.exe", L"\u0436.txt", true},  // Cyrillic, not in 1252
        {L"show_ansi.exe", L"\u00fc.txt", true},
        {L"show_ansi.exe", L"\u0436.txt", false},
        {L"show_own_manifest.exe", L"\u0436.txt", true},  // MANIFEST own.manifest, which sets UTF-8
    };
    ScratchFolder folder(L"code_page");
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file(folder.path() + L"\\" + c.name, "the contents of " + narrow(c.name) + "\r\n"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.launcher) + " " + narrow(c.name));
        const ProcessResult run = run_in(work_folder() + L"\\by_package_dir\\" + c.launcher, folder.path(), {c.name});
        ASSERT_TRUE(run.started) << run.start_error;
        if (c.opened) {
            EXPECT_EQ(run.exit_code, 0u) << run.out;
            EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"the contents of " + narrow(c.name)});
        } else {
            EXPECT_EQ(run.exit_code, 3u) << run.out;
            EXPECT_EQ(run.out.rfind("cannot open ", 0), 0u) << run.out;
        }
    }
}

// Runs the example as its README does: its own sample, then a file named
// in Latin-1 and one that is missing. `shown` is that name as the program
// prints it, in the code page it runs in.
void expect_counts_like_the_example(const std::wstring& exe, const std::string& shown) {
    ScratchFolder folder(L"example");
    ASSERT_TRUE(write_file(folder.path() + L"\\two \u00e9.txt", "one\ntwo"));

    const ProcessResult own = run_in(exe, folder.path(), {});
    ASSERT_TRUE(own.started) << own.start_error;
    EXPECT_EQ(own.exit_code, 0u) << own.err;
    EXPECT_EQ(lines_of(own.out), std::vector<std::string>{"sample.txt: 3 lines"});

    const ProcessResult named = run_in(exe, folder.path(), {L"two \u00e9.txt", L"missing.txt"});
    ASSERT_TRUE(named.started) << named.start_error;
    EXPECT_EQ(named.exit_code, 1u) << named.err;
    EXPECT_EQ(lines_of(named.out), std::vector<std::string>{shown + ": 2 lines"});
    EXPECT_EQ(lines_of(named.err), std::vector<std::string>{"linecount: cannot open missing.txt"});
}

// The example installed with the package, built from the install against the
// package: the launcher of the library carries both DLLs and the data file,
// the launcher of the program carries the plain program's folder, and the
// plain program runs as it is. All three count alike; the library runs in
// UTF-8 (CODE_PAGE UTF-8), the program, packed or plain, in the ANSI code
// page (1252 here) as its own manifest leaves it.
TEST(InstalledExample, CountsTheLinesOfItsOwnSampleAndOfNamedFiles) {
    const struct {
        const wchar_t* name;
        std::string shown;
    } cases[] = {{L"linecount-packed.exe", "two \xc3\xa9.txt"},
                 {L"linecount-program.exe", "two \xe9.txt"},
                 {L"plain\\linecount.exe", "two \xe9.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        const std::wstring exe = work_folder() + L"\\example\\" + c.name;
        ASSERT_TRUE(is_file(exe)) << narrow(exe) << " was not built";
        expect_counts_like_the_example(exe, c.shown);
    }
}

}  // namespace
