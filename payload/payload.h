// PayloadStream: exact-length reads of the decoded bundle.
//
// Order of use: payload_open, payload_check_header, payload_begin_decoding,
// any number of payload_read, payload_end_decoding. All state lives in the
// payload fields of g_state. Every failure ends the process inside the call
// with its message (see diag/diag.h); nothing is returned.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

// Locks resource RT_RCDATA 27 of this executable and sets payload_cursor and
// payload_size. Reports nothing: a missing resource shows as the header
// failure of payload_check_header. (Platform part: payload/resource.cpp.)
void payload_open();

// Checks and skips "KAY". A missing resource, one shorter than 3 bytes or
// another signature: "Error, couldn't find attached data header.", exit 2.
void payload_check_header();

// Allocates the 131072-byte output window, then the decoder; either failing:
// "Error, couldn't allocate memory.", exit 2. Points input_window at the
// compressed bytes after the signature.
void payload_begin_decoding();

// Copies exactly `count` decoded bytes to `destination` or ends the process
// with "Error, couldn't decode attached data." (decoder error, or input used
// up while bytes are still owed). A count of 0 returns without decoding.
// After each decode call it publishes the compressed bytes read
// (g_state.progress) and calls progress.after_block when one is set. A
// Cancel (progress.course) is met before the next decode call: the stream
// stops there, and this read and every later one fill `destination` with
// zeros, which the entry loops take as the end of the list.
void payload_read(void* destination, uint64_t count);

// True once a Cancel has stopped the stream: whatever was read since is
// zeros, not the bundle. Loops that copy a file's contents check it.
bool payload_stopped();

// Frees the decoder and the output window; no read may follow.
void payload_end_decoding();

// The one decode call of payload_read: ZSTD_decompressStream when null.
// Tests replace it to slow the unpack down to the pace of a large bundle.
using DecodeCall = size_t (*)(ZSTD_DCtx* decoder, ZSTD_outBuffer* output, ZSTD_inBuffer* input);
extern DecodeCall g_decode_call;
