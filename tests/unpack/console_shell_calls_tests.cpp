// The console image's shell calls (base/shell_calls_late_bound.cpp), linked
// into this test program as into that image: the user's folders and the
// command-line split without the shell give what the shell gives, and a
// system without the shell library ends a run that needs it with the
// message of the step that needed it.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <random>
#include <string>
#include <vector>

#include "base/shell_calls.h"
#include "diag/diag.h"
#include "launcher/startup_arguments.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "unpack/path_template.h"

namespace {

constexpr uint32_t kAbortStatus = 0xC0000409;
constexpr wchar_t kNoShell[] = L"onefile-no-such-shell.dll";

std::wstring folder_from(HRESULT (*lookup)(int, wchar_t*), int csidl) {
    wchar_t folder[MAX_PATH];
    return lookup(csidl, folder) == S_OK ? std::wstring(folder) : L"<none>";
}

HRESULT folder_through_shell(int csidl, wchar_t* folder) {
    return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder);
}

std::vector<std::wstring> split_by(wchar_t** (*split)(const wchar_t*, int*), const std::wstring& line) {
    int count = 0;
    wchar_t** arguments = split(line.c_str(), &count);
    if (arguments == nullptr) return {L"<no list>"};
    return std::vector<std::wstring>(arguments, arguments + count);
}

wchar_t** split_through_shell(const wchar_t* line, int* count) { return CommandLineToArgvW(line, count); }

}  // namespace

// Prints the profile and local application-data folders as the image finds
// them, one per line, after setting the variables a caller could set.
ONEFILE_TEST_ROLE(user_folders) {
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\not-the-profile");
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\not-the-profile\\local");
    const std::string text = narrow(folder_from(g_shell_calls.user_folder, CSIDL_PROFILE) + L"\n" +
                                    folder_from(g_shell_calls.user_folder, CSIDL_LOCAL_APPDATA) + L"\n" +
                                    folder_from(folder_through_shell, CSIDL_PROFILE) + L"\n" +
                                    folder_from(folder_through_shell, CSIDL_LOCAL_APPDATA) + L"\n");
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// argv: template. Expands it on a system without the shell library and
// reports a failure as the launcher's start-up does.
ONEFILE_TEST_ROLE(expand_without_shell) {
    g_shell_library = kNoShell;
    static wchar_t* argument_vector[2] = {const_cast<wchar_t*>(L"C:\\Tools\\App.exe"), nullptr};
    g_startup_arguments = {1, argument_vector};
    wchar_t output[4096];
    if (!expand_path_template(output, argv[0], 4096)) abort_expansion_failed(argv[0]);
    const std::string text = narrow(output);
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

TEST(ConsoleShellCalls, TheUserFoldersAreTheShellsWhateverTheEnvironmentSays) {
    // In a process of its own, whose environment points elsewhere: the shell
    // does not read those variables, and neither may the image.
    const ProcessResult run = run_self_role(L"user_folders");
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\n', at);
        lines.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], lines[2]) << "profile";
    EXPECT_EQ(lines[1], lines[3]) << "local application data";
    EXPECT_NE(lines[0], "<none>");
    EXPECT_EQ(lines[0].find("not-the-profile"), std::string::npos);
}

TEST(ConsoleShellCalls, WithoutTheShellLibraryTheShellFoldersFailTheirExpansionAndTheRestExpands) {
    const struct {
        std::wstring template_text;
        bool fails;
    } cases[] = {
        {L"{HOME}\\x", true},
        {L"{TEMP}\\a{CACHE_DIR}", true},
        {L"{TEMP}\\onefile_{PID}_{PROGRAM_BASE}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.template_text));
        const ProcessResult run = run_self_role(L"expand_without_shell", {c.template_text});
        if (c.fails) {
            EXPECT_EQ(run.exit_code, kAbortStatus);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '" + narrow(c.template_text) + "'.\r\n");
        } else {
            EXPECT_EQ(run.exit_code, 0u) << run.err;
            EXPECT_NE(run.out.find("\\onefile_" + std::to_string(run.process_id) + "_C:\\Tools\\App"),
                      std::string::npos)
                << run.out;
        }
    }
}

TEST(ConsoleShellCalls, WithoutTheShellLibraryARemovalRequestFailsAndRemovesNothing) {
    const wchar_t* saved = g_shell_library;
    g_shell_library = kNoShell;
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"onefile_shell_calls_probe";
    CreateDirectoryW(path.c_str(), nullptr);
    std::wstring list = path + L'\0';
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = list.c_str();
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    EXPECT_NE(g_shell_calls.file_operation(&request), 0);
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    g_shell_library = saved;
    // With the shell, the same request removes it.
    EXPECT_EQ(g_shell_calls.file_operation(&request), 0);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    RemoveDirectoryW(path.c_str());
}

TEST(ConsoleShellCalls, TheSplitWithoutTheShellIsTheSystemsForEveryLine) {
    // Hand-picked lines: argument 0's own rules, the backslash rules, runs of
    // quotes inside and outside quoting, blanks and tabs at the ends.
    const std::vector<std::wstring> lines = {
        L"a",
        L"\"C:\\Program Files\\x.exe\" a b",
        L"\"unclosed program a",
        L"C:\\a\\\"b c\" d",
        L" leading",
        L"\tp  a\t\tb  ",
        L"p \"\" \"\"\"\" x\"\"y \"a\"\"b\" \"\"\"",
        L"p \"\"\"\"\"\" a\"\"\"\"\"\"\"b",
        L"p a\\\\\\\"b c\\\\\"d e\" f\\\\",
        L"p \\\\server\\share\\ \"with blank\\\\\" \"end\\\"",
        L"p a\nb\vc \"q\nr\"",
    };
    for (const std::wstring& line : lines) {
        EXPECT_EQ(split_by(g_shell_calls.split_command_line, line), split_by(split_through_shell, line))
            << narrow(line);
    }
    // Lines drawn from the characters that matter, compared by the thousand.
    const wchar_t alphabet[] = {L'a', L'b', L' ', L'\t', L'"', L'"', L'\\', L'\\', L'\n'};
    std::mt19937 random(20261218);
    std::uniform_int_distribution<size_t> length(1, 24);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet / sizeof alphabet[0] - 1);
    int differing = 0;
    for (int i = 0; i < 20000 && differing < 5; ++i) {
        std::wstring line;
        for (size_t n = length(random); n > 0; --n) line += alphabet[pick(random)];
        const auto ours = split_by(g_shell_calls.split_command_line, line);
        const auto system = split_by(split_through_shell, line);
        if (ours != system) {
            ++differing;
            ADD_FAILURE() << "differs for [" << narrow(line) << "]";
        }
    }
}

TEST(ConsoleShellCalls, AnEmptyLineGivesThisProgramsPathAsTheSystemDoes) {
    EXPECT_EQ(split_by(g_shell_calls.split_command_line, L""), split_by(split_through_shell, L""));
    EXPECT_EQ(split_by(g_shell_calls.split_command_line, L""), std::vector<std::wstring>{self_path()});
}
