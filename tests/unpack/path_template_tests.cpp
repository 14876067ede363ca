// Path templates, each case expanded in a process of its own with its own
// hand-over variables and argument 0, and reported the way the launcher's
// start-up reports it: a failed expansion names the template and aborts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "diag/diag.h"
#include "launcher/startup_arguments.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "tests/unpack/unpack_test_support.h"
#include "unpack/path_template.h"

namespace {

// Expands templates in separate processes and checks the text, exit code and both output streams.
// run_expansion sets the hand-over variables and starts the "expand" role, which prints two lines:
// the expanded text, then QAVRIN_ONEFILE_START as the expansion left it. check_case replaces marks
// such as <PID> in the expected text with the values of that very process before comparing. The
// tests after the table feed one run's values into a second, make the temporary folder
// unavailable, and start a complete launcher.
constexpr wchar_t kNoArgumentZero[] = L"<no element 0>";
constexpr wchar_t kUnsetMark[] = L"<unset>";
constexpr uint32_t kAbortStatus = 0xC0000409;
// Written after the output buffer's capacity; must survive every expansion.
constexpr wchar_t kGuard = L'#';
// The role checks all 64 units after the capacity, so a write that runs over by one terminator is
// noticed.
constexpr size_t kGuardLength = 64;

void write_utf8_line(const std::wstring& text) {
    const std::string bytes = narrow(text) + "\n";
    fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// An empty variable and a missing one both give length 0 and so both print as <unset>. The buffer
// of 32768 units holds the longest value Windows allows, with its terminator.
std::wstring variable_or_unset(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 ? std::wstring(kUnsetMark) : std::wstring(value, length);
}

}  // namespace

// argv: template, capacity, argument 0 of the process (or kNoArgumentZero).
// Prints the expanded text and QAVRIN_ONEFILE_START afterwards.
ONEFILE_TEST_ROLE(expand) {
    const std::wstring template_text = argv[0];
    const uint64_t capacity = _wcstoui64(argv[1], nullptr, 10);
    // Static, like the string below, because g_startup_arguments keeps a pointer to this array
    // after the block that fills it.
    static wchar_t* argument_vector[2] = {nullptr, nullptr};
    static std::wstring argument_zero;
    // With kNoArgumentZero both elements stay null and the count below becomes 0, as in a process
    // started with no arguments at all.
    if (wcscmp(argv[2], kNoArgumentZero) != 0) {
        argument_zero = argv[2];
        argument_vector[0] = argument_zero.data();
    }
    g_startup_arguments = {argument_vector[0] == nullptr ? 0 : 1, argument_vector};

    // The capacity is passed on without the guard: for 5 the vector has 69 units, and units 5 to
    // 68 must still be '#' afterwards.
    std::vector<wchar_t> output(capacity + kGuardLength, kGuard);
    if (!expand_path_template(output.data(), template_text.c_str(), capacity)) {
        abort_expansion_failed(template_text.c_str());
    }
    for (size_t i = capacity; i < output.size(); ++i) {
        // Code 3 sets an overrun apart from the abort status that failed expansions end with.
        if (output[i] != kGuard) return 3;  // written past the capacity
    }
    // In text mode "\n" would become "\r\n", and since the reader splits at "\n" alone, a "\r"
    // would stick to the expanded text.
    _setmode(_fileno(stdout), _O_BINARY);
    write_utf8_line(output.data());
    // Read after the expansion, so a start time published by {TIME} shows up here.
    write_utf8_line(variable_or_unset(L"QAVRIN_ONEFILE_START"));
    return 0;
}

namespace {

// Failed and Aborted end with the same exit code. What tells them apart is stderr: Failed names
// the template there, Aborted prints nothing.
enum class Outcome { Expanded, Failed, Aborted };

struct TemplateCase {
    std::wstring label;
    std::wstring template_text;
    std::wstring expected;  // with <TEMP>, <HOME>, <CACHE>, <PID>, <START> for the values of the run
    Outcome outcome = Outcome::Expanded;
    // Counts the terminator too, so "abcd" needs a capacity of 5.
    uint64_t capacity = 4096;
    std::wstring argument_zero = L"C:\\Tools\\App.exe";
    std::vector<std::pair<std::wstring, std::wstring>> hand_over;  // set; all others are removed
};

// Removes all trailing backslashes, so a drive root such as "C:\" becomes "C:".
std::wstring strip_trailing_backslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

std::wstring shell_folder(int csidl) {
    wchar_t folder[MAX_PATH];
    // The mark cannot equal a real path, so a folder that cannot be had shows up as a readable
    // mismatch.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return L"<no folder>";
    return strip_trailing_backslashes(folder);
}

void replace_all(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // mark cannot loop for ever.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

uint64_t now_in_filetime_units() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Both texts stay empty when the run printed no line, as after an abort.
struct Expansion {
    ProcessResult run;
    std::wstring text;
    std::wstring start;  // QAVRIN_ONEFILE_START after the expansion
};

Expansion run_expansion(const std::wstring& template_text, uint64_t capacity, const std::wstring& argument_zero,
                        const std::vector<std::pair<std::wstring, std::wstring>>& hand_over) {
    ProcessOptions options;
    // Both markers are removed from the inherited environment, so the values in hand_over are the
    // only ones the run can see.
    options.unset_env = {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START"};
    options.set_env = hand_over;
    Expansion expansion;
    expansion.run =
        run_self_role(L"expand", {template_text, std::to_wstring(capacity), argument_zero}, options);
    const std::wstring out = widen(expansion.run.out);
    // The first line end closes the expanded text; the rest, less its own line end, is the start
    // time.
    const size_t line_end = out.find(L'\n');
    if (line_end != std::wstring::npos) {
        expansion.text = out.substr(0, line_end);
        expansion.start = out.substr(line_end + 1);
        if (!expansion.start.empty() && expansion.start.back() == L'\n') expansion.start.pop_back();
    }
    return expansion;
}

bool mentions_time(const std::wstring& template_text) {
    std::wstring upper = template_text;
    // Names match in any letter case, so "{time}" has to count as well.
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    return upper.find(L"{TIME}") != std::wstring::npos;
}

void check_case(const TemplateCase& c) {
    SCOPED_TRACE(narrow(c.label + L": " + c.template_text));
    const Expansion expansion = run_expansion(c.template_text, c.capacity, c.argument_zero, c.hand_over);
    const ProcessResult& run = expansion.run;
    // Without a started process the exit code and the texts below would say nothing.
    ASSERT_TRUE(run.started);
    switch (c.outcome) {
        case Outcome::Failed:
            EXPECT_EQ(run.exit_code, kAbortStatus);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '" + narrow(c.template_text) + "'.\r\n");
            return;
        case Outcome::Aborted:
            EXPECT_EQ(run.exit_code, kAbortStatus);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            return;
        case Outcome::Expanded:
            break;
    }
    ASSERT_EQ(run.exit_code, 0u) << run.err;

    // QAVRIN_ONEFILE_START: kept when inherited, published when {TIME} had to
    // take the clock, untouched otherwise.
    std::wstring inherited_start;
    for (const auto& [name, value] : c.hand_over) {
        if (name == L"QAVRIN_ONEFILE_START") inherited_start = value;
    }
    // An empty inherited value counts as not set, so that case goes on to the branch for a newly
    // published time.
    if (!inherited_start.empty()) {
        EXPECT_EQ(expansion.start, inherited_start);
    } else if (mentions_time(c.template_text)) {
        ASSERT_FALSE(expansion.start.empty());
        // This also rejects the <unset> mark, which is what a run that published nothing would
        // print.
        ASSERT_EQ(expansion.start.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow(expansion.start);
        // 100-nanosecond intervals since 1601, taken moments ago.
        const uint64_t published = _wcstoui64(expansion.start.c_str(), nullptr, 10);
        // 10 minutes times 60 seconds times 10,000,000 intervals gives 6,000,000,000, wide enough
        // for a slow machine and far too narrow for a wrong epoch or unit.
        const uint64_t ten_minutes = 10ull * 60 * 10000000;
        EXPECT_LT(published, now_in_filetime_units() + ten_minutes);
        EXPECT_GT(published, now_in_filetime_units() - ten_minutes);
    } else {
        EXPECT_EQ(expansion.start, kUnsetMark);
    }

    std::wstring expected = c.expected;
    replace_all(expected, L"<TEMP>", temp_folder());
    replace_all(expected, L"<HOME>", shell_folder(CSIDL_PROFILE));
    replace_all(expected, L"<CACHE>", shell_folder(CSIDL_LOCAL_APPDATA));
    // The id belongs to the process that did the expansion, not to the test program.
    replace_all(expected, L"<PID>", std::to_wstring(run.process_id));
    // Taken from the same run, so the time in the text must match the published one digit for
    // digit.
    replace_all(expected, L"<START>", expansion.start);
    EXPECT_EQ(narrow(expansion.text), narrow(expected));
}

const std::wstring kUnpackTemplate = L"{TEMP}\\onefile_{PID}_{TIME}";
std::pair<std::wstring, std::wstring> parent_marker(const std::wstring& value) {
    return {L"QAVRIN_ONEFILE_PARENT", value};
}
std::pair<std::wstring, std::wstring> start_marker(const std::wstring& value) {
    return {L"QAVRIN_ONEFILE_START", value};
}

TEST(PathTemplate, ExpandsFailsOrAbortsAsEachCaseRequires) {
    // Measured here because the temporary folder differs between machines. If it has 20 units, a
    // capacity of 21 aborts, since the folder needs 20 units, a backslash and a terminator. With
    // 22 it fits, the backslash is then dropped, and that one unit has room for "x" but not for
    // "xy".
    const size_t temp_length = temp_folder().size();
    // With its closing brace this name fails like an unknown one. Followed by "{PID}" instead, the
    // second brace starts a new name and the 1500 letters vanish from the result.
    const std::wstring long_name(1500, L'A');
    const std::vector<TemplateCase> cases = {
        // The unpack directory: one backslash before onefile_, however the
        // temporary folder ends.
        {L"parent run", kUnpackTemplate, L"<TEMP>\\onefile_<PID>_<START>"},
        {L"inherited values", kUnpackTemplate, L"<TEMP>\\onefile_4242_133512345678901234", Outcome::Expanded, 4096,
         L"x", {parent_marker(L"4242"), start_marker(L"133512345678901234")}},
        {L"empty start counts as not set", kUnpackTemplate, L"<TEMP>\\onefile_<PID>_<START>", Outcome::Expanded,
         4096, L"x", {start_marker(L"")}},
        {L"time twice, same digits", L"{TIME}_{time}", L"<START>_<START>"},
        {L"letter case of names", L"{temp}|{Temp}|{tEmP}", L"<TEMP>|<TEMP>|<TEMP>"},
        {L"shell folders lose their trailing backslash", L"{HOME}\\x{CACHE_DIR}\\", L"<HOME>\\x<CACHE>\\"},
        {L"build settings", L"{COMPANY}-{VERSION}", L"Test Company-9.8.7.6"},

        // Unknown names fail, and the message names the template.
        {L"empty name", L"{}", L"", Outcome::Failed},
        {L"name outside the table", L"{TEMP}\\{DRIVE}\\x", L"", Outcome::Failed},
        {L"name with a blank", L"{TEMP }", L"", Outcome::Failed},
        {L"over-long name", L"{" + long_name + L"}", L"", Outcome::Failed},
        // Braces.
        {L"brace restarts a name", L"{AB{PID}", L"4711", Outcome::Expanded, 4096, L"x", {parent_marker(L"4711")}},
        {L"over-long name restarted", L"{" + long_name + L"{PID}", L"<PID>"},
        {L"unclosed name is dropped", L"before{TEMP", L"before"},
        {L"closing brace outside a name", L"a}b", L"a}b"},

        // {PROGRAM} and the two names derived from it.
        {L"program as given", L"{PROGRAM}", L"tool", Outcome::Expanded, 4096, L"tool"},
        {L"no argument 0", L"{PROGRAM}", L"", Outcome::Aborted, 4096, kNoArgumentZero},
        {L"base drops .EXE", L"{PROGRAM_BASE}", L"C:\\Tools\\App", Outcome::Expanded, 4096, L"C:\\Tools\\App.EXE"},
        {L"base without suffix", L"{PROGRAM_BASE}", L"App", Outcome::Expanded, 4096, L"App"},
        {L"base of three characters", L"{PROGRAM_BASE}", L"exe", Outcome::Expanded, 4096, L"exe"},
        {L"base drops one suffix only", L"{PROGRAM_BASE}", L"App.exe", Outcome::Expanded, 4096, L"App.exe.exe"},
        {L"dir of a path", L"{PROGRAM_DIR}", L"C:\\Tools", Outcome::Expanded, 4096, L"C:\\Tools\\App.exe"},
        {L"dir at a drive root", L"{PROGRAM_DIR}", L"C:", Outcome::Expanded, 4096, L"C:\\App.exe"},
        {L"dir of a bare name", L"{PROGRAM_DIR}", L"App.exe", Outcome::Expanded, 4096, L"App.exe"},
        {L"dir ignores forward slashes", L"{PROGRAM_DIR}", L"C:/Tools/App.exe", Outcome::Expanded, 4096,
         L"C:/Tools/App.exe"},
        {L"dir cuts only its own text", L"x\\y\\{PROGRAM_DIR}", L"x\\y\\App.exe", Outcome::Expanded, 4096,
         L"App.exe"},

        // Hand-over values must be plain digits.
        {L"pid with a plus sign", L"{PID}", L"", Outcome::Aborted, 4096, L"x", {parent_marker(L"+12")}},
        {L"pid with a leading blank", L"{PID}", L"", Outcome::Aborted, 4096, L"x", {parent_marker(L" 12")}},
        {L"pid with a letter", L"{PID}", L"", Outcome::Aborted, 4096, L"x", {parent_marker(L"12a")}},
        {L"time with a letter", L"{TIME}", L"", Outcome::Aborted, 4096, L"x", {start_marker(L"1337x")}},

        // Room: a literal that does not fit fails, a value that does not fit
        // aborts. Folder values give the room of their backslash back.
        {L"literal fits exactly", L"abcd", L"abcd", Outcome::Expanded, 5},
        {L"literal without room", L"abcd", L"", Outcome::Failed, 4},
        {L"value fits exactly", L"ab{PROGRAM}", L"abxyz", Outcome::Expanded, 6, L"xyz"},
        {L"value without room", L"ab{PROGRAM}", L"", Outcome::Aborted, 5, L"xyz"},
        {L"temp folder without room", L"{TEMP}", L"", Outcome::Aborted, temp_length + 1},
        {L"room given back after temp", L"{TEMP}x", L"<TEMP>x", Outcome::Expanded, temp_length + 2},
        {L"literal after temp without room", L"{TEMP}xy", L"", Outcome::Failed, temp_length + 2},
    };
    // A failed ASSERT returns from that one check_case call, so the remaining cases still run.
    for (const TemplateCase& c : cases) check_case(c);
}

TEST(PathTemplate, ChildArrivesAtItsParentsDirectory) {
    const Expansion parent = run_expansion(kUnpackTemplate, 4096, L"x", {});
    ASSERT_EQ(parent.run.exit_code, 0u);
    // The start time is handed on below; an empty one would count as not set and make the second
    // run take its own clock.
    ASSERT_FALSE(parent.start.empty());
    const Expansion child = run_expansion(
        kUnpackTemplate, 4096, L"x",
        {parent_marker(std::to_wstring(parent.run.process_id)), start_marker(parent.start)});
    ASSERT_EQ(child.run.exit_code, 0u);
    // Different ids make the next comparison meaningful: equal texts can then come only from the
    // markers, not from the second process's own id.
    EXPECT_NE(parent.run.process_id, child.run.process_id);
    EXPECT_EQ(narrow(child.text), narrow(parent.text));
    // Compared with separately built text too, as two equally wrong expansions would also match
    // each other.
    EXPECT_EQ(narrow(parent.text), narrow(temp_folder() + L"\\onefile_" + std::to_wstring(parent.run.process_id) +
                                          L"_" + parent.start));
}

TEST(PathTemplate, TemporaryFolderThatCannotBeHadFailsTheExpansion) {
    // GetTempPathW gives up on a TMP longer than MAX_PATH (Wine and Windows
    // alike, as far as this check shows); the unpack directory must then not
    // end up at the root of a drive.
    const std::wstring too_long = L"C:\\" + std::wstring(300, L't');
    wchar_t saved[32768];
    const DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, 32768);
    // TMP is changed in the test process just long enough to learn how GetTempPathW behaves here.
    SetEnvironmentVariableW(L"TMP", too_long.c_str());
    wchar_t probe[4096];
    const DWORD probe_length = GetTempPathW(4096, probe);
    // Restored before the skip below, which leaves the test at once. A null value deletes TMP
    // again if it was not set before.
    SetEnvironmentVariableW(L"TMP", saved_length ? saved : nullptr);
    if (probe_length != 0) GTEST_SKIP() << "GetTempPathW does not fail for a long TMP here";

    ProcessOptions options;
    // From here on the long value goes to the role process alone.
    options.set_env = {{L"TMP", too_long}};
    options.unset_env = {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START"};
    const ProcessResult run = run_self_role(L"expand", {kUnpackTemplate, L"4096", L"x"}, options);
    EXPECT_EQ(run.exit_code, kAbortStatus);
    EXPECT_EQ(run.out, "");
    // The message carries the whole template as written, not the part that failed.
    EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\r\n");
}

}  // namespace

namespace {

// Runs a built launcher instead of the role, so its own start-up has to produce the message and
// the abort. {DRIVE} is outside the table of names, as a case above shows, so the expansion fails
// whatever the environment holds.
TEST(PathTemplate, LauncherNamesTheTemplateItCannotExpandAndAborts) {
    ProcessOptions options;
    options.unset_env = {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START"};
    const ProcessResult run = run_process(quote_argument(PROBE_LAUNCHER_NAME), options);
    ASSERT_TRUE(run.started) << run.start_error;
    EXPECT_EQ(run.exit_code, kAbortStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '{TEMP}\\{DRIVE}_{PID}_{TIME}'.\r\n");
}

}  // namespace
