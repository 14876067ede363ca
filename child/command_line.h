// The child's command line: the parent's arguments with argument 0 replaced
// by own_path, quoted so that the standard splitting gives them back. A
// program's: the caller's command line as it is.
#pragma once

#include <wchar.h>

// Fills and returns g_state.child_command_line. Aborts past 32767 characters.
wchar_t* build_child_command_line();

// Fills and returns g_state.child_command_line with this process's own
// command line, unchanged: argument 0 as the caller typed it, and every
// blank, quote and backslash after it, so that a program that splits its
// command line by rules of its own sees exactly what it would have seen
// started directly.
wchar_t* pass_command_line_through();
