// Bounded wide-text copies. Every copy checks before it writes and aborts the
// process when the text and its terminator do not fit: nothing is truncated.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Copies `source` into `destination` (capacity in wide characters, terminator
// included), one character at a time from the first, so `source` may lie
// inside `destination` at a higher position. Aborts when it does not fit.
void copy_wide_bounded(wchar_t* destination, const wchar_t* source, uint64_t capacity);

// An owned heap copy of `text`, or null when there is no memory for it.
wchar_t* duplicate_wide(const wchar_t* text);

// Appends `source` to the text in `destination`; aborts when it does not fit.
void append_wide_bounded(wchar_t* destination, const wchar_t* source, uint64_t capacity);

// Appends `source` to the text in `destination` when it fits with its
// terminator; false, with `destination` unchanged, when it does not. For
// paths whose use is optional (a store, a sweep): one that does not fit only
// means that thing is left alone.
bool append_wide_if_fits(wchar_t* destination, const wchar_t* source, uint64_t capacity);
