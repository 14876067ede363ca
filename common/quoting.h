// Command-line quoting, the exact inverse of the standard splitting, free of
// the platform so that it is built and checked natively and fuzzed.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Joins `count` arguments with the quoting that is the exact inverse of the
// standard command-line splitting, into `output` of `capacity` characters
// (terminator included). False when the result and its terminator do not fit
// (the caller aborts); nothing is truncated silently.
bool join_quoted_arguments(const wchar_t* const* arguments, size_t count, wchar_t* output,
                           size_t capacity);
