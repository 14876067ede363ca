// Decimal texts without a C runtime: the reading of the hand-over marker must
// stop and overflow exactly where the C library's conversion does, and the
// digits written must be those "%ld"/"%lld" write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/decimal_text.h"

TEST(ReadDecimal, StopsAndOverflowsWhereTheLibraryConversionDoes) {
    struct Case {
        const wchar_t* text;
        int32_t value;
        size_t stop;  // characters consumed
        bool out_of_range;
    };
    const Case cases[] = {
        {L"1234", 1234, 4, false},
        {L"0", 0, 1, false},
        {L"007", 7, 3, false},
        {L" \t\n\v\f\r42", 42, 8, false},
        {L"+42", 42, 3, false},
        {L"-42", -42, 3, false},
        {L"42 ", 42, 2, false},      // trailing text is left for the caller to see
        {L"42x", 42, 2, false},
        {L"", 0, 0, false},          // no number: stops at the very first character
        {L"   ", 0, 0, false},
        {L"-", 0, 0, false},
        {L"+ 5", 0, 0, false},
        {L"x1", 0, 0, false},
        {L"\u00A05", 0, 0, false},   // only the C locale's white space is skipped
        {L"\uFF15", 0, 0, false},    // and only ASCII digits are read
        {L"2147483647", 2147483647, 10, false},
        {L"2147483648", 2147483647, 10, true},
        {L"-2147483648", -2147483647 - 1, 11, false},
        {L"-2147483649", -2147483647 - 1, 11, true},
        {L"99999999999999999999999x", 2147483647, 23, true},  // every digit consumed
        {L"4294967296", 2147483647, 10, true},
    };
    for (const Case& c : cases) {
        const DecimalReading reading = read_decimal(c.text);
        const std::wstring shown(c.text);
        SCOPED_TRACE(std::string(shown.begin(), shown.end()));
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(static_cast<size_t>(reading.end - c.text), c.stop);
        EXPECT_EQ(reading.out_of_range, c.out_of_range);
    }
}

TEST(FormatDecimal, WritesThePrintfDigitsOrNothingWhenTheyDoNotFit) {
    struct Case {
        int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {1234567890, "1234567890"},
        {-15, "-15"},
        {4294967295LL, "4294967295"},
        {134418697681273917LL, "134418697681273917"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t length = std::strlen(c.text);
        char narrow[32];
        EXPECT_EQ(format_decimal(c.value, narrow, sizeof narrow), length);
        EXPECT_STREQ(narrow, c.text);
        wchar_t wide[32];
        EXPECT_EQ(format_decimal(c.value, wide, 32), length);
        EXPECT_EQ(std::wstring(wide), std::wstring(c.text, c.text + length));

        // Exactly room for the digits and the terminator, then one less.
        char exact[32];
        std::memset(exact, '#', sizeof exact);
        EXPECT_EQ(format_decimal(c.value, exact, length + 1), length);
        EXPECT_STREQ(exact, c.text);
        char short_by_one[32];
        std::memset(short_by_one, '#', sizeof short_by_one);
        EXPECT_EQ(format_decimal(c.value, short_by_one, length), 0u);
        EXPECT_EQ(std::string(short_by_one, sizeof short_by_one), std::string(sizeof short_by_one, '#'))
            << "wrote into a buffer too small";
    }
}
