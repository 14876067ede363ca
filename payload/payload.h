// PayloadStream: exact-length reads of the decoded bundle.
//
// Order of use: payload_open, payload_check_header, payload_begin_decoding,
// any number of payload_read, payload_end_decoding. All state lives in the
// payload fields of g_state. Every failure ends the process inside the call
// with its message (see diag/diag.h); nothing is returned.
#pragma once

#include <stdint.h>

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
void payload_read(void* destination, uint64_t count);

// Frees the decoder and the output window; no read may follow.
void payload_end_decoding();
