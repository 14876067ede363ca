// Letter case in ASCII only: A-Z and a-z, nothing else, so that a match never
// depends on the locale or the system's tables. For names the launcher and
// the tool define themselves (template variables, device names, suffixes),
// not for file names, whose case the file system folds by rules of its own.
#pragma once

#include <stdint.h>

template <typename Unit>
constexpr uint32_t ascii_upper(Unit unit) {
    const uint32_t c = static_cast<uint32_t>(unit);
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// True when the two NUL-terminated texts are equal, A-Z and a-z taken
// regardless of case.
template <typename Unit>
constexpr bool same_ignoring_ascii_case(const Unit* left, const Unit* right) {
    for (; *left != 0 && *right != 0; ++left, ++right) {
        if (ascii_upper(*left) != ascii_upper(*right)) return false;
    }
    return *left == *right;
}
