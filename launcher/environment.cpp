// Environment access by ASCII name with wide values.
#include "launcher/environment.h"

#include <wchar.h>
#include <windows.h>

#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "diag/diag.h"

namespace {

// Widens narrow text one byte at a time into `out` of `capacity` characters,
// as the default "C" locale converts a single byte: to the wide character of
// the same value (every byte but the terminator converts to exactly one).
// Aborts when the text and its terminator do not fit.
void widen_bytewise(const char* text, wchar_t* out, size_t capacity) {
    size_t length = 0;
    out[0] = L'\0';
    for (const char* byte = text; *byte != '\0'; ++byte) {
        if (length + 2 > capacity) abort_process();
        out[length++] = static_cast<wchar_t>(static_cast<unsigned char>(*byte));
        out[length] = L'\0';
    }
}

// An ASCII name widened into `out` (40 characters, terminator included);
// aborts when the name does not fit.
void env_name_to_wide(const char* name, wchar_t out[kEnvNameCapacity]) {
    widen_bytewise(name, out, kEnvNameCapacity);
}

}  // namespace

wchar_t* env_get(const char* name) {
    wchar_t wide_name[kEnvNameCapacity];
    env_name_to_wide(name, wide_name);
    wchar_t value[kEnvValueCapacity];
    value[0] = L'\0';
    // 0: not set or empty. Above the capacity: too long; the system then
    // reports the size it would need.
    const DWORD length = GetEnvironmentVariableW(wide_name, value, kEnvValueCapacity);
    if (length == 0 || length > kEnvValueCapacity) return nullptr;
    return duplicate_wide(value);  // never released: lives until the process ends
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
    // "%ld" of the identifier as the system gives it: a 32-bit long.
    const int32_t id = static_cast<int32_t>(GetCurrentProcessId());
    if (format_decimal(id, digits, sizeof digits) == 0) abort_process();
    // Widened byte by byte, as the variable names are.
    widen_bytewise(digits, out, kProcessIdTextCapacity);
}
