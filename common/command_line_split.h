// Splitting a command line into arguments exactly as the system's
// CommandLineToArgvW does, free of the platform so that the console launcher
// can split its own command line without the shell library, and so that it is
// built and checked natively. The rules, outside argument 0:
//   - blanks and tabs outside quotes separate arguments; more than one in a
//     row separate once, and none at the ends makes an empty argument;
//   - 2n backslashes before a double quote give n backslashes, and the quote
//     opens or closes quoting; 2n+1 give n backslashes and a literal quote;
//   - backslashes before anything else are copied as they are;
//   - a run of k double quotes (the first not escaped) counts c = k, plus one
//     when quoting was on before it; it gives c / 3 literal quotes (rounded
//     down), and quoting is on after it exactly when c % 3 == 1. So outside
//     quotes one quote opens them, two are an empty text and three a literal
//     quote; inside, one closes them and two are a literal quote that also
//     closes them.
// Argument 0 ends at the next blank or tab, or, when it starts with a double
// quote, at the next double quote; nothing in it is special. Blanks and tabs
// after it are skipped. A command line that is empty is not split here: the
// system gives the module path as the only argument, which the caller adds.
//   program a "b c" d\"e "f""g" -> program | a | b c | d"e | f"g
#pragma once

#include <stddef.h>
#include <wchar.h>

// The room a split needs: `count` arguments, and `text_units` wide characters
// for their texts with one terminator each. Never more text than the line's
// length plus one.
struct CommandLineSplitSize {
    size_t count;
    size_t text_units;
};

// Measures the split of `line` (a non-empty, NUL-terminated text).
CommandLineSplitSize measure_command_line(const wchar_t* line);

// Splits `line` into `arguments` (room for the measured count) whose texts go,
// one after another with their terminators, into `text` (room for the
// measured text_units). Cannot fail given that room.
void split_command_line(const wchar_t* line, wchar_t** arguments, wchar_t* text);
