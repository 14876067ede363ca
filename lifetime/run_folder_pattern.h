// The names of one launcher's run folders: its template's last component,
// with a run of digits wherever {PID} or {TIME} stands, for example
// "onefile_*_*" for "{TEMP}\onefile_{PID}_{TIME}". Free of the platform so
// that the matching can be tested on its own.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "launcher/state.h"
#include "unpack/path_template.h"

// True when `name` is exactly `pattern`, every kDigitRunMark standing for one
// or more ASCII digits and every other character for itself (A-Z and a-z
// regardless of case). An empty pattern matches nothing.
bool matches_run_folder_pattern(const wchar_t* name, const wchar_t* pattern);

// True when `name` is a run folder's name followed by `suffix` (compared
// without regard to ASCII case), as the folder's lock file is named.
bool matches_run_folder_pattern_with_suffix(const wchar_t* name, const wchar_t* pattern, const wchar_t* suffix);

