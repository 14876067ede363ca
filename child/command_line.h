// The child's command line: the parent's arguments with argument 0 replaced
// by own_path, quoted so that the standard splitting gives them back.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Fills and returns g_state.child_command_line. Aborts past 32767 characters.
wchar_t* build_child_command_line();

// The platform-free core: joins `count` arguments with the quoting that is the
// exact inverse of the standard command-line splitting, into `output` of
// `capacity` characters (terminator included). False when the result and its
// terminator do not fit (the caller aborts); nothing is truncated silently.
bool join_quoted_arguments(const wchar_t* const* arguments, size_t count, wchar_t* output,
                           size_t capacity);
