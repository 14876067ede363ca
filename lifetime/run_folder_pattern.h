// The names of one launcher's run folders: its template's last component,
// with a run of digits wherever {PID} or {TIME} stands, for example
// "onefile_*_*" for "{TEMP}\onefile_{PID}_{TIME}". Free of the platform so
// that the matching can be tested on its own.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "launcher/state.h"

// Where {PID} or {TIME} stands. No file name holds it, and a search of the
// folder takes it as "any text", so a pattern is also its own search mask.
constexpr wchar_t kDigitRunMark = L'*';
// More digit runs make no sense in a folder name, and each one multiplies the
// ways a name can be split between them.
constexpr int kMostDigitRuns = 4;

// True when `name` is exactly `pattern`, every kDigitRunMark standing for one
// or more ASCII digits and every other character for itself (A-Z and a-z
// regardless of case). An empty pattern matches nothing.
bool matches_run_folder_pattern(const wchar_t* name, const wchar_t* pattern);

// True when `name` is a run folder's name followed by `suffix` (compared
// without regard to ASCII case), as the folder's lock file is named.
bool matches_run_folder_pattern_with_suffix(const wchar_t* name, const wchar_t* pattern, const wchar_t* suffix);

