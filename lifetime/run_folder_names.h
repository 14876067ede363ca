// The names that a path template gives run folders, as a pattern for the
// sweep of earlier runs' leftovers (see lifetime/run_folder_pattern.h).
#pragma once

#include <stddef.h>
#include <wchar.h>

// Writes the name pattern of the run folders that `template_text` makes into
// `pattern` (`capacity` wide characters): the template's last component,
// with a digit-run mark where {PID} and {TIME} stand and every other variable
// expanded as for the unpack directory. False, nothing to sweep, when the
// last component lacks {PID} or {TIME}, holds more digit runs than the
// matching takes, a wildcard, or a variable that fails to expand or expands
// to a separator or wildcard, or when the pattern does not fit.
bool make_run_folder_pattern(const wchar_t* template_text, wchar_t* pattern, size_t capacity);
