// The launcher's bundle reader (payload/stream.cpp) and record walk
// (unpack/entry_records.cpp), built natively for the packing tool's tests.
// They end the process on every failure; here their ways out,
// exit_with_message and abort_process, throw ReaderFailure instead, so a test
// sees the message ("abort" for the abort) and goes on.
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

// Reads every entry of `bundle` the way the unpack loop does: the header
// check, the decoder, then read_entry_name and read_entry_size for each
// record (which refuse a name too long or one that leaves the unpack folder
// with the decode message) and the content in chunks of the copy buffer.
// Throws ReaderFailure with the launcher's message.
std::vector<ReadEntry> read_entries_with_launcher_reader(const std::string& bundle);
