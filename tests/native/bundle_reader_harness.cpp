/*
 * Points the launcher's global state at a bundle in memory, runs the reader from header to end and
 * collects the entries. The state is cleared before and after each read, also when a failure is
 * thrown, so nothing carries over to the next bundle. The bundle's bytes are not copied, so the
 * string must outlive the call.
 */
#include "tests/native/bundle_reader_harness.h"

#include <cstring>

#include "diag/diag.h"
#include "launcher/state.h"
#include "payload/payload.h"

void exit_with_message(const char* text) {
    throw ReaderFailure{text};
}

namespace {

constexpr size_t kCodeUnitSize = 2;
constexpr size_t kSizeFieldSize = 8;

void reset_reader_state() {
    // A decoder left open by a failed read must be ended first, as the zeroing below would lose
    // the pointer to it.
    if (g_state.decoder != nullptr) payload_end_decoding();
    std::memset(static_cast<void*>(&g_state), 0, sizeof g_state);
}

std::vector<ReadEntry> read_all() {
    payload_check_header();
    payload_begin_decoding();
    std::vector<ReadEntry> entries;
    for (;;) {
        ReadEntry entry;
        for (;;) {
            uint8_t unit_bytes[kCodeUnitSize];
            payload_read(unit_bytes, kCodeUnitSize);
            const char16_t unit = static_cast<char16_t>(unit_bytes[0] | (unit_bytes[1] << 8));
            if (unit == 0) break;
            if (entry.name.size() + 1 >= kEntryNameCapacity) throw ReaderFailure{"name too long"};
            entry.name += unit;
        }
        // A name whose first code unit is zero marks the end of the list; no size follows it.
        if (entry.name.empty()) break;
        uint8_t size_bytes[kSizeFieldSize];
        payload_read(size_bytes, kSizeFieldSize);
        uint64_t size = 0;
        // The lowest byte comes first: 0x10, 0x27 and six zeros give 0x2710, or 10000.
        for (size_t i = 0; i < kSizeFieldSize; ++i) size |= static_cast<uint64_t>(size_bytes[i]) << (8 * i);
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
