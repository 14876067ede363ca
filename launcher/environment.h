// Environment access by ASCII name with wide values, and the process id as
// the hand-over variables and {PID} spell it.
#pragma once

#include <stddef.h>
#include <wchar.h>

constexpr size_t kEnvNameCapacity = 40;
// GetEnvironmentVariableW buffer: values of up to 32767 characters.
constexpr size_t kEnvValueCapacity = 32768;

// An owned heap copy of the variable's value, or null when it is not set, set
// to the empty text, longer than 32767 characters, or the copy fails. The
// copies live until the process ends.
wchar_t* env_get(const char* name);

// Sets or removes a variable of this process; refusals are ignored.
void env_set(const char* name, const wchar_t* value);
void env_unset(const char* name);

// The decimal text of this process's id as published in QAVRIN_ONEFILE_PARENT
// and used by {PID}: the id as a signed 32-bit number, in decimal, widened
// byte by byte into `out` (128 characters). Aborts when it does not fit.
constexpr size_t kProcessIdTextCapacity = 128;
void format_process_id(wchar_t out[kProcessIdTextCapacity]);
