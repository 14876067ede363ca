// The child's command-line quoting, checked natively: exact texts for the
// cases that matter, and round trips through a splitter written from the
// documented rules, for a table and for many generated argument lists.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/quoting.h"
#include "tests/common/argument_splitter.h"
#include "tests/support/quoting_cases.h"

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

}  // namespace

TEST(Quoting, ExactTextsRoundTrip) {
    for (const QuotingCase& c : quoting_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> arguments = {kModule};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Joined joined = join(arguments);
        ASSERT_TRUE(joined.ok);
        EXPECT_EQ(joined.text, kModule + c.quoted_tail);
        EXPECT_EQ(split_command_line(joined.text), arguments);
    }
    // Argument 0 follows the same rules: a module path with a blank is quoted.
    Joined module_with_blank = join({L"C:\\My Apps\\launcher.exe"});
    ASSERT_TRUE(module_with_blank.ok);
    EXPECT_EQ(module_with_blank.text, L"\"C:\\My Apps\\launcher.exe\"");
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
