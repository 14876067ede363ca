// The command-line split of the console image (common/command_line_split.h),
// checked natively: exact lists for the rules that differ from the simple
// model (argument 0, runs of quotes), and the child's quoting table split
// back to its arguments. Under Wine the same split is compared with the
// system's own (tests/unpack/console_shell_calls_tests.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_line_split.h"
#include "common/quoting.h"
#include "tests/support/quoting_cases.h"

namespace {

// Runs the two calls in the order they depend on: the measured counts size both buffers, then the
// split fills them. The result is copied into strings while those buffers are still alive.
std::vector<std::wstring> split(const std::wstring& line) {
    const CommandLineSplitSize size = measure_command_line(line.c_str());
    // One slot more than the arguments, which must still be null after the split.
    std::vector<wchar_t*> arguments(size.count + 1, nullptr);
    // One guard character past the measured room.
    std::vector<wchar_t> text(size.text_units + 1, L'#');
    split_command_line(line.c_str(), arguments.data(), text.data());
    EXPECT_EQ(text[size.text_units], L'#') << "wrote past the measured room";
    EXPECT_EQ(arguments[size.count], nullptr);
    // The range stops at the count because a string cannot be built from the null pointer in the
    // last slot.
    return std::vector<std::wstring>(arguments.begin(), arguments.begin() + size.count);
}

using List = std::vector<std::wstring>;

}  // namespace

// The quote runs follow from one rule: inside quotes, a doubled quote adds a literal quote and
// closes. With four quotes, the first opens, the next two give the literal and close, and the
// fourth opens again, so the following blank belongs to the argument.
TEST(CommandLineSplit, FollowsTheSystemsRules) {
    const struct {
        const char* what;
        std::wstring line;
        List expected;
    } cases[] = {
        {"program alone", L"tool", {L"tool"}},
        {"quoted program ends at its quote, backslashes plain", L"\"C:\\a b\\\"x y", {L"C:\\a b\\", L"x", L"y"}},
        {"unquoted program ends at a blank, quotes plain", L"a\"b c\" d", {L"a\"b", L"c d"}},
        {"unclosed quoted program", L"\"C:\\a b", {L"C:\\a b"}},
        {"a leading blank makes an empty program", L" x", {L"", L"x"}},
        {"blanks and tabs separate once, none at the end", L"p \t a\t\tb \t", {L"p", L"a", L"b"}},
        {"empty argument", L"p \"\" x", {L"p", L"", L"x"}},
        {"backslashes before a quote halve", L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        {"an odd backslash escapes the quote", L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {"backslashes before others stay", L"p \\\\srv\\x\\ a\\\\b", {L"p", L"\\\\srv\\x\\", L"a\\\\b"}},
        {"inside quotes a doubled quote is literal and closes", L"p \"a\"\"b c\"", {L"p", L"a\"b", L"c"}},
        {"three quotes outside give one literal quote", L"p \"\"\"a", {L"p", L"\"a"}},
        {"six quotes give two", L"p \"\"\"\"\"\"", {L"p", L"\"\""}},
        {"four quotes give one and leave quoting on", L"p \"\"\"\" b", {L"p", L"\" b"}},
        {"line feed and vertical tab are no separators", L"p a\nb\vc", {L"p", L"a\nb\vc"}},
    };
    // A mismatch does not stop the loop, so one run reports each failing row by its label.
    for (const auto& c : cases) EXPECT_EQ(split(c.line), c.expected) << c.what;
}

TEST(CommandLineSplit, GivesTheQuotedArgumentsOfTheChildsCommandLineBack) {
    for (const QuotingCase& c : quoting_cases()) {
        SCOPED_TRACE(c.what);
        // Argument 0 is split by rules of its own, so a program name goes first and the case's
        // arguments land where the general rules apply.
        std::vector<std::wstring> arguments = {L"C:\\Apps\\launcher.exe"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::vector<const wchar_t*> pointers;
        // Taken only once the list is complete: growing the vector could move the strings and
        // leave these pointers dangling.
        for (const auto& argument : arguments) pointers.push_back(argument.c_str());
        std::vector<wchar_t> line(32768);
        // A failed join ends the whole test here, before the line is split, and the trace names
        // the case.
        ASSERT_TRUE(join_quoted_arguments(pointers.data(), pointers.size(), line.data(), line.size()));
        EXPECT_EQ(split(line.data()), arguments);
    }
}
