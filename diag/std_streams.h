// The launcher's own standard output and standard error, in place of a C
// runtime's: text mode (every line feed goes out as CR LF), standard error
// written through at the end of every message, standard output written
// through per message on a console and block-buffered otherwise, flushed by
// the normal exit and lost by the abort.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum class StdStream { Output, Error };

// Appends to a message; each line feed becomes CR LF.
void stream_write_text(StdStream stream, const char* text);
// A wide text narrowed as the default "C" locale does it: code units up to
// 0xFF become the byte of the same value; any other becomes '?'.
void stream_write_wide(StdStream stream, const wchar_t* text);
void stream_write_decimal(StdStream stream, int64_t value);

// Ends one message: standard error goes out now, and standard output too
// when it is a console.
void stream_end_message(StdStream stream);

// Keeps this process's standard error handle for the launcher's own messages
// from here on, also once the process's standard handle has been let go
// (the session-end window's thread does that, see session_end.cpp): a
// failed program start is reported after the child ended, whenever that is.
// Safe to call from any thread.
void stream_keep_error_handle();

// Writes out whatever standard output still holds.
void stream_flush_output();

// The normal process exit: buffered output is flushed, then the process
// ends with `code`, all 32 bits of it.
[[noreturn]] void exit_process(uint32_t code);
