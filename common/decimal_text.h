// Decimal numbers to text and back, as the launcher's hand-over values need
// them: the digits "%ld" and "%lld" write, and the base-10 reading of a
// wide-string-to-long conversion with its range error and stop position.
// Free of the platform and of the C runtime: the launcher runs without one.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Writes `value` in decimal ("-" before a negative number, no leading zeros)
// and a terminator. Returns the number of characters before the terminator,
// or 0 with nothing usable written when they and the terminator do not fit
// in `capacity`.
size_t format_decimal(int64_t value, char* out, size_t capacity);
size_t format_decimal(int64_t value, wchar_t* out, size_t capacity);

struct DecimalReading {
    int32_t value;        // clamped to the 32-bit range when out of it
    const wchar_t* end;   // where the reading stopped; `text` itself when no number was found
    bool out_of_range;    // the number does not fit in 32 signed bits
};

// Reads a signed 32-bit number in base 10: leading white space (blank, tab,
// line feed, vertical tab, form feed, carriage return) is skipped, one sign
// is taken, then every following ASCII digit. Text that holds no number
// gives 0 and stops at its very first character.
DecimalReading read_decimal(const wchar_t* text);
