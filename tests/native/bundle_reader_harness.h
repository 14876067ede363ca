// The launcher's bundle reader (payload/stream.cpp), built natively for the
// packing tool's tests. The reader ends the process on every failure; here
// its one way out, exit_with_message, throws ReaderFailure instead, so a test
// sees the message and goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReaderFailure {
    std::string message;
};

struct ReadEntry {
    std::u16string name;
    std::string content;
};

// Reads every entry of `bundle` through payload_check_header,
// payload_begin_decoding, payload_read and payload_end_decoding, the way
// the unpack loop does: each name one code unit at a time into a buffer of
// the launcher's capacity, then the size, then the content in chunks of the
// copy buffer. Throws ReaderFailure with the reader's message, or with
// "name too long" when a name would not fit.
std::vector<ReadEntry> read_entries_with_launcher_reader(const std::string& bundle);
