// The only ways a failure ends the launcher.
//
// A fatal exit writes one line on a standard stream (text mode, so every line
// feed goes out as CR LF) and ends through the normal process exit with code 2.
// The abort ends at once with the fail-fast status 0xC0000409, without any
// message, exit handlers or flushing of buffered output.
#pragma once

#include <stdint.h>
#include <wchar.h>

constexpr int kFatalExitCode = 2;
// A run the user cancelled while it unpacked (ERROR_CANCELLED); it ends
// without a message.
constexpr int kCancelledExitCode = 1223;

// Writes `text` and one line break on standard output, then exits with 2.
[[noreturn]] void exit_with_message(const char* text);

// Writes "<text> ([Error <code>] <description>)\n" on standard error, where the
// description is the system's text for `code` in language 1033, kept with its
// own CR LF; then exits with 2. Callers take `code` from GetLastError right
// after the failing call.
[[noreturn]] void exit_with_system_error(const char* text, int32_t code);

// The line of exit_with_system_error without the exit.
void print_system_error(const char* text, int32_t code);

// "the application needs <name>, which is not in the bundle and not on this
// system\n" on standard error; `name` as the import table spells it.
void print_missing_import(const char* name);

// "Error, failed to open '<path>' for writing.\n" on standard error, exit 2.
[[noreturn]] void exit_open_failed(const wchar_t* path);

// "Error, unpack directory '<directory>' already exists and is not owned by the
// current user.\n" on standard error, exit 2: a parent run refuses to unpack
// into a folder another account made first.
[[noreturn]] void exit_unpack_dir_not_owned(const wchar_t* directory);

// "Error, couldn't runtime expand spec '<template>'.\n" on standard error, then
// the abort. `template_text` is the template as written, braces included.
[[noreturn]] void abort_expansion_failed(const wchar_t* template_text);

// Fail-fast code 7 (status 0xC0000409) where the processor and system support
// it; elsewhere the non-continuable fault 0x40000015 goes to the system's error
// reporting and the process exits with 3. Used for every broken bound or
// invariant: nothing is written, nothing is flushed, nothing is cleaned up.
[[noreturn]] void abort_process();
