// Environment access by ASCII name with wide values.
#include "launcher/environment.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diag/diag.h"

namespace {

// Widens narrow text one byte at a time into `out` of `capacity` characters.
// Aborts when a byte does not convert to exactly one wide character or the
// text and its terminator do not fit.
void widen_bytewise(const char* text, wchar_t* out, size_t capacity) {
    size_t length = 0;
    out[0] = L'\0';
    for (const char* byte = text; *byte != '\0'; ++byte) {
        const char single[2] = {*byte, '\0'};
        wchar_t converted[2] = {};
        if (mbstowcs(converted, single, 2) != 1) abort_process();
        if (length + 2 > capacity) abort_process();
        out[length++] = converted[0];
        out[length] = L'\0';
    }
}

}  // namespace

void env_name_to_wide(const char* name, wchar_t out[kEnvNameCapacity]) {
    widen_bytewise(name, out, kEnvNameCapacity);
}

wchar_t* env_get(const char* name) {
    wchar_t wide_name[kEnvNameCapacity];
    env_name_to_wide(name, wide_name);
    wchar_t value[kEnvValueCapacity];
    value[0] = L'\0';
    // 0: not set or empty. Above the capacity: too long; the system then
    // reports the size it would need.
    const DWORD length = GetEnvironmentVariableW(wide_name, value, kEnvValueCapacity);
    if (length == 0 || length > kEnvValueCapacity) return nullptr;
    return _wcsdup(value);  // never released: lives until the process ends
}

void env_set(const char* name, const wchar_t* value) {
    wchar_t wide_name[kEnvNameCapacity];
    env_name_to_wide(name, wide_name);
    SetEnvironmentVariableW(wide_name, value);
}

void env_unset(const char* name) {
    wchar_t wide_name[kEnvNameCapacity];
    env_name_to_wide(name, wide_name);
    SetEnvironmentVariableW(wide_name, nullptr);
}

void format_process_id(wchar_t out[kProcessIdTextCapacity]) {
    char digits[kProcessIdTextCapacity];
    const int length = snprintf(digits, sizeof digits, "%ld", static_cast<long>(GetCurrentProcessId()));
    if (length < 0 || static_cast<size_t>(length) >= sizeof digits) abort_process();
    // Widened byte by byte, as the variable names are.
    widen_bytewise(digits, out, kProcessIdTextCapacity);
}
