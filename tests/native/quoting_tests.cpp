// The child's command-line quoting, checked natively: exact texts for the
// cases that matter, and round trips through a splitter written from the
// documented rules, for a table and for many generated argument lists.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "child/command_line.h"
#include "tests/native/argument_splitter.h"

namespace {

constexpr size_t kCommandLineCapacity = 32768;  // the child's command-line buffer

// Joins into a buffer of `capacity`; `ok` false when it did not fit.
struct Joined {
    bool ok;
    std::wstring text;
};

Joined join(const std::vector<std::wstring>& arguments, size_t capacity = kCommandLineCapacity) {
    std::vector<const wchar_t*> pointers;
    for (const auto& argument : arguments) pointers.push_back(argument.c_str());
    std::vector<wchar_t> output(capacity + 1, L'#');  // one guard character past the end
    const bool ok = join_quoted_arguments(pointers.data(), pointers.size(), output.data(), capacity);
    EXPECT_EQ(output[capacity], L'#') << "wrote past the capacity";
    return {ok, ok ? std::wstring(output.data()) : std::wstring()};
}

constexpr wchar_t kModule[] = L"C:\\Apps\\launcher.exe";

struct QuotingCase {
    const char* what;
    std::vector<std::wstring> arguments;
    std::wstring expected;
};

}  // namespace

TEST(Quoting, ExactTextsRoundTrip) {
    const std::vector<QuotingCase> cases = {
        {"module alone", {kModule}, kModule},
        {"module with a blank", {L"C:\\My Apps\\launcher.exe"}, L"\"C:\\My Apps\\launcher.exe\""},
        {"plain arguments unchanged", {kModule, L"a", L"b.txt"}, L"C:\\Apps\\launcher.exe a b.txt"},
        {"network path keeps its backslashes", {kModule, L"\\\\server\\share"},
         L"C:\\Apps\\launcher.exe \\\\server\\share"},
        {"trailing backslash without blank unchanged", {kModule, L"C:\\dir\\"}, L"C:\\Apps\\launcher.exe C:\\dir\\"},
        {"blank and trailing backslash", {kModule, L"C:\\my dir\\"}, L"C:\\Apps\\launcher.exe \"C:\\my dir\\\\\""},
        {"quote without backslash", {kModule, L"say \"hi\""}, L"C:\\Apps\\launcher.exe \"say \\\"hi\\\"\""},
        {"quote alone forces quotes", {kModule, L"a\"b"}, L"C:\\Apps\\launcher.exe \"a\\\"b\""},
        {"two backslashes and a quote become five", {kModule, L"a\\\\\"b"},
         L"C:\\Apps\\launcher.exe \"a\\\\\\\\\\\"b\""},
        {"inner backslashes copied inside quotes", {kModule, L"a\\b c\\\\d"},
         L"C:\\Apps\\launcher.exe \"a\\b c\\\\d\""},
        {"tab", {kModule, L"a\tb"}, L"C:\\Apps\\launcher.exe \"a\tb\""},
        {"line feed", {kModule, L"a\nb"}, L"C:\\Apps\\launcher.exe \"a\nb\""},
        {"vertical tab", {kModule, L"a\vb"}, L"C:\\Apps\\launcher.exe \"a\vb\""},
        {"empty argument keeps its place", {kModule, L"", L"x"}, L"C:\\Apps\\launcher.exe \"\" x"},
        {"non-ASCII", {kModule, L"gr\u00fc\u00dfe", L"\u65e5\u672c \u8a9e"},
         L"C:\\Apps\\launcher.exe gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Joined joined = join(c.arguments);
        ASSERT_TRUE(joined.ok);
        EXPECT_EQ(joined.text, c.expected);
        EXPECT_EQ(split_command_line(joined.text), c.arguments);
    }
}

TEST(Quoting, ResultOfExactly32767CharactersFitsAndOneMoreFails) {
    const std::wstring module = kModule;
    // module, a blank, then a plain argument filling the rest.
    const size_t fill = (kCommandLineCapacity - 1) - module.size() - 1;
    Joined fits = join({module, std::wstring(fill, L'x')});
    ASSERT_TRUE(fits.ok);
    EXPECT_EQ(fits.text.size(), kCommandLineCapacity - 1);

    Joined too_long = join({module, std::wstring(fill + 1, L'x')});
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.text, L"");

    // The bound counts the characters the quoting adds, the closing quote too.
    const size_t quoted_fill = fill - 3;  // two quotes and the blank inside
    Joined quoted_fits = join({module, L" " + std::wstring(quoted_fill, L'x')});
    ASSERT_TRUE(quoted_fits.ok);
    EXPECT_EQ(quoted_fits.text.size(), kCommandLineCapacity - 1);
    EXPECT_FALSE(join({module, L" " + std::wstring(quoted_fill + 1, L'x')}).ok);
}

TEST(Quoting, SmallBuffersNeverOverflow) {
    const std::vector<std::wstring> arguments = {kModule, L"a \\\"b\\", L""};
    const size_t needed = join(arguments).text.size() + 1;
    for (size_t capacity = 1; capacity < needed; ++capacity) {
        SCOPED_TRACE(capacity);
        EXPECT_FALSE(join(arguments, capacity).ok);
    }
    EXPECT_TRUE(join(arguments, needed).ok);
}

TEST(Quoting, GeneratedArgumentListsRoundTrip) {
    // Characters chosen to hit every rule: separators, quotes, runs of
    // backslashes in every position, and text outside ASCII.
    const std::wstring alphabet = L"ab \t\n\v\"\\\\\\\u00e9\u4e2d";
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> argument_count(0, 6);
    std::uniform_int_distribution<int> argument_length(0, 12);
    std::uniform_int_distribution<size_t> character(0, alphabet.size() - 1);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::wstring> arguments = {round % 2 ? L"C:\\with blank\\l.exe" : kModule};
        const int count = argument_count(random);
        for (int i = 0; i < count; ++i) {
            std::wstring argument;
            const int length = argument_length(random);
            for (int j = 0; j < length; ++j) argument += alphabet[character(random)];
            arguments.push_back(argument);
        }
        Joined joined = join(arguments);
        ASSERT_TRUE(joined.ok);
        ASSERT_EQ(split_command_line(joined.text), arguments) << "round " << round;
    }
}
