// The walk over the bundle's entry records, without any file system: reading
// a record's name and size through PayloadStream, refusing names that could
// land outside the unpack directory, and joining the entry's full path. Free
// of windows.h so that it can be built and fuzzed natively.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Reads the next record's name into entry_name, 2 bytes per code unit, up to
// and including its terminating 0. False for the end-of-list record (an empty
// name). A name of more than 1023 code units, or one that
// entry_name_stays_inside refuses, ends the process with "Error, couldn't
// decode attached data." before anything of the entry is used.
bool read_entry_name();

// Reads the 8-byte little-endian size that follows a name.
uint64_t read_entry_size();

// Parent, before anything of the run exists on disk: reads the first record's
// name and size (or the end-of-list record), so that a bundle damaged at its
// start ends the run before a lock or a folder is made. The next
// read_entry_name and read_entry_size hand the same record out again; a fresh
// decoding (payload_begin_decoding) forgets it.
void read_first_entry_ahead();

// entry_path = unpack_dir, one backslash, entry_name; aborts when the text
// and its terminator do not fit in 4096 code units.
void join_entry_path();
