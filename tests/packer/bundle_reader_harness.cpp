#include "tests/packer/bundle_reader_harness.h"

#include <cstring>

#include "diag/diag.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "unpack/entry_records.h"

void exit_with_message(const char* text) {
    throw ReaderFailure{text};
}

void abort_process() {
    throw ReaderFailure{"abort"};
}

namespace {

void reset_reader_state() {
    if (g_state.decoder != nullptr) payload_end_decoding();
    std::memset(static_cast<void*>(&g_state), 0, sizeof g_state);
}

// The unpack loop's walk without the files: the launcher's own record
// reading, then the content in chunks of the copy buffer.
std::vector<ReadEntry> read_all() {
    payload_check_header();
    payload_begin_decoding();
    std::vector<ReadEntry> entries;
    while (read_entry_name()) {
        ReadEntry entry;
        for (const wchar_t* unit = g_state.entry_name; *unit != L'\0'; ++unit) {
            entry.name += static_cast<char16_t>(*unit);
        }
        uint64_t size = read_entry_size();
        while (size > 0) {
            const size_t chunk = size < kCopyBufferSize ? static_cast<size_t>(size) : kCopyBufferSize;
            payload_read(g_state.copy_buffer, chunk);
            entry.content.append(reinterpret_cast<const char*>(g_state.copy_buffer), chunk);
            size -= chunk;
        }
        entries.push_back(std::move(entry));
    }
    payload_end_decoding();
    return entries;
}

}  // namespace

std::vector<ReadEntry> read_entries_with_launcher_reader(const std::string& bundle) {
    reset_reader_state();
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    try {
        std::vector<ReadEntry> entries = read_all();
        reset_reader_state();
        return entries;
    } catch (...) {
        reset_reader_state();
        throw;
    }
}
