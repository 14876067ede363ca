// Path templates: literal text with {NAME} variables, expanded into a bounded
// buffer. Variables: {TEMP} {PROGRAM} {PROGRAM_BASE} {PROGRAM_DIR} {PID}
// {HOME} {CACHE_DIR} {COMPANY} {VERSION} {TIME}, matched ASCII
// case-insensitively.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// True when expanded. False (output unusable) for an unknown or empty name, a
// literal without room, a temporary or shell folder the system does not give,
// or a failed nested expansion. Aborts when a variable's value does not fit,
// and on the hand-over value checks of {PID} and {TIME}. {TIME} publishes
// QAVRIN_ONEFILE_START when it is not already set. A "}" outside a name is a
// literal; a name too long for the 1023-character name buffer fails.
bool expand_path_template(wchar_t* output, const wchar_t* template_text, uint64_t capacity);

// Where {PID} or {TIME} stands in a run folder name pattern. No file name
// holds it, and a search of the folder takes it as "any text", so a pattern
// is also its own search mask.
constexpr wchar_t kDigitRunMark = L'*';
// More digit runs make no sense in a folder name, and each one multiplies the
// ways a name can be split between them.
constexpr int kMostDigitRuns = 4;

// The unpack directory and, from the same walk of the template, the names of
// its sibling run folders (lifetime/run_folder_pattern.h): the template's last
// component with kDigitRunMark where {PID} and {TIME} stand and every other
// variable as expanded. Returns what expand_path_template returns for
// `output`. `pattern` (`pattern_capacity` wide characters) is left empty,
// nothing to sweep, when the last component lacks {PID} or {TIME}, holds more
// than kMostDigitRuns of them, holds a wildcard or a value with a separator
// or wildcard, or does not fit.
bool expand_run_folder_template(wchar_t* output, const wchar_t* template_text, uint64_t capacity, wchar_t* pattern,
                                size_t pattern_capacity);
