// The hand-over environment shared by a parent run and its child, and the
// check that decides which of the two this process is.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "launcher/state.h"

constexpr size_t kEnvNameCapacity = 40;
// GetEnvironmentVariableW buffer: values of up to 32767 characters.
constexpr size_t kEnvValueCapacity = 32768;
// Holds the image path of the process that QAVRIN_ONEFILE_PARENT names.
constexpr size_t kParentModulePathCapacity = 2048;

// Widens an ASCII name byte by byte into `out` (40 characters). Aborts when a
// byte does not convert to exactly one wide character or the name is too long.
void env_name_to_wide(const char* name, wchar_t out[kEnvNameCapacity]);

// An owned heap copy of the variable's value, or null when it is not set, set
// to the empty text, longer than 32767 characters, or the copy fails. The
// copies live until the process ends.
wchar_t* env_get(const char* name);

// Sets or removes a variable of this process; refusals are ignored.
void env_set(const char* name, const wchar_t* value);
void env_unset(const char* name);

// Child when QAVRIN_ONEFILE_PARENT names a running process of this very
// executable file (compared in canonical form); otherwise Parent, and an
// invalid marker is removed together with QAVRIN_ONEFILE_START.
RunMode decide_run_mode();

// The decimal text of this process's id as published in QAVRIN_ONEFILE_PARENT
// and used by {PID}: "%ld" into 128 bytes, widened byte by byte into `out`
// (128 characters). Aborts when the text does not fit or a byte does not widen.
constexpr size_t kProcessIdTextCapacity = 128;
void format_process_id(wchar_t out[kProcessIdTextCapacity]);
