#include "common/decimal_text.h"

namespace {

// 19 digits and a sign for any 64-bit value.
constexpr size_t kMostDigits = 20;

template <typename Char>
size_t format_decimal_as(int64_t value, Char* out, size_t capacity) {
    // Built from the last digit backwards; the magnitude is taken unsigned so
    // that the most negative value has one too.
    Char reversed[kMostDigits];
    size_t count = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        reversed[count++] = static_cast<Char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) reversed[count++] = static_cast<Char>('-');
    if (count + 1 > capacity) return 0;
    for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    out[count] = 0;
    return count;
}

bool is_white_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

size_t format_decimal(int64_t value, char* out, size_t capacity) {
    return format_decimal_as(value, out, capacity);
}

size_t format_decimal(int64_t value, wchar_t* out, size_t capacity) {
    return format_decimal_as(value, out, capacity);
}

DecimalReading read_decimal(const wchar_t* text) {
    const wchar_t* p = text;
    while (is_white_space(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    if (*p < L'0' || *p > L'9') return {0, text, false};

    // The limit's magnitude: 2^31 - 1 upwards, 2^31 downwards.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    uint64_t magnitude = 0;
    bool out_of_range = false;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        // Every digit is consumed, also past the range, so the stop position
        // is the end of the number either way.
        if (!out_of_range) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - L'0');
            if (magnitude > limit) out_of_range = true;
        }
    }
    if (out_of_range) magnitude = limit;
    const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return {static_cast<int32_t>(signed_value), p, out_of_range};
}
