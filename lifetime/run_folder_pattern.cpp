#include "lifetime/run_folder_pattern.h"

#include "common/ascii_case.h"

namespace {

bool is_ascii_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// `runs_left` bounds the recursion: one level per digit run of the pattern.
bool match_from(const wchar_t* name, const wchar_t* pattern, int runs_left) {
    for (;;) {
        if (*pattern == kDigitRunMark) {
            if (runs_left == 0 || !is_ascii_digit(*name)) return false;
            const wchar_t* run_end = name;
            while (is_ascii_digit(*run_end)) ++run_end;
            // The run may end anywhere inside the digits (the text after it
            // may begin with a digit itself); longest first.
            for (const wchar_t* rest = run_end; rest > name; --rest) {
                if (match_from(rest, pattern + 1, runs_left - 1)) return true;
            }
            return false;
        }
        if (*pattern == L'\0') return *name == L'\0';
        if (ascii_upper(*pattern) != ascii_upper(*name)) return false;
        ++pattern;
        ++name;
    }
}

}  // namespace

bool matches_run_folder_pattern(const wchar_t* name, const wchar_t* pattern) {
    return *pattern != L'\0' && match_from(name, pattern, kMostDigitRuns);
}

bool matches_run_folder_pattern_with_suffix(const wchar_t* name, const wchar_t* pattern, const wchar_t* suffix) {
    const size_t name_length = wcslen(name);
    const size_t suffix_length = wcslen(suffix);
    if (name_length <= suffix_length || !same_ignoring_ascii_case(name + name_length - suffix_length, suffix)) {
        return false;
    }
    // The name without its suffix, in a copy: a folder name fits the pattern buffer.
    if (name_length - suffix_length >= kRunFolderPatternCapacity) return false;
    wchar_t base[kRunFolderPatternCapacity];
    wmemcpy(base, name, name_length - suffix_length);
    base[name_length - suffix_length] = L'\0';
    return matches_run_folder_pattern(base, pattern);
}

