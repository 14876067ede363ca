// The child's command line: the parent's arguments with argument 0 replaced
// by own_path, quoted so that the standard splitting gives them back.
#pragma once

#include <wchar.h>

// Fills and returns g_state.child_command_line. Aborts past 32767 characters.
wchar_t* build_child_command_line();
