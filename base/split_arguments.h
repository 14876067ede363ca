// CommandLineToArgvW without the shell library: the same list from the same
// line (common/command_line_split.h has the rules).
#pragma once

#include <wchar.h>

// One allocation holding the pointers (followed by a null one) and the texts;
// null when out of memory or when an empty line's module path cannot be had.
// An empty line gives this executable's path as the only argument, as the
// system's splitter does.
wchar_t** split_arguments_without_shell(const wchar_t* line, int* count);
