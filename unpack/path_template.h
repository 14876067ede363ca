// Path templates: literal text with {NAME} variables, expanded into a bounded
// buffer. Variables: {TEMP} {PROGRAM} {PROGRAM_BASE} {PROGRAM_DIR} {PID}
// {HOME} {CACHE_DIR} {COMPANY} {VERSION} {TIME}, matched ASCII
// case-insensitively.
#pragma once

#include <stdint.h>
#include <wchar.h>

// True when expanded. False (output unusable) for an unknown or empty name, a
// literal without room, a temporary or shell folder the system does not give,
// or a failed nested expansion. Aborts when a variable's value does not fit,
// and on the hand-over value checks of {PID} and {TIME}. {TIME} publishes
// QAVRIN_ONEFILE_START when it is not already set. A "}" outside a name is a
// literal; a name too long for the 1023-character name buffer fails.
bool expand_path_template(wchar_t* output, const wchar_t* template_text, uint64_t capacity);
