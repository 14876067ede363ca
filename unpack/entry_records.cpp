#include "unpack/entry_records.h"

#include <wchar.h>

#include "base/wide_text.h"
#include "common/bundle_format.h"
#include "common/entry_name_rule.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/state.h"
#include "payload/payload.h"

namespace {

constexpr uint64_t kCodeUnitBytes = 2;
constexpr uint64_t kSizeFieldBytes = 8;

}  // namespace

bool read_entry_name() {
    if (g_state.entry_read_ahead == 1) {
        copy_wide_bounded(g_state.entry_name, g_state.entry_name_read_ahead, kEntryNameCapacity);
        const bool is_entry = g_state.entry_name[0] != L'\0';
        g_state.entry_read_ahead = is_entry ? 2 : 0;
        return is_entry;
    }
    // One code unit at a time, little-endian whatever the host's order. A
    // name that leaves no room for its terminator in entry_name is refused
    // before anything is stored past it.
    size_t length = 0;
    for (;;) {
        uint8_t bytes[kCodeUnitBytes];
        payload_read(bytes, kCodeUnitBytes);
        const wchar_t unit = static_cast<wchar_t>(bytes[0] | (bytes[1] << 8));
        if (unit == L'\0') break;
        if (length >= kMaxEntryNameUnits) exit_with_message(kDecodeMessage);
        g_state.entry_name[length++] = unit;
    }
    g_state.entry_name[length] = L'\0';
    if (length == 0) return false;  // the end-of-list record
    // The bundle as built never holds such a name; one that does is damaged
    // or made to write somewhere else.
    if (!entry_name_stays_inside(g_state.entry_name)) exit_with_message(kDecodeMessage);
    return true;
}

uint64_t read_entry_size() {
    if (g_state.entry_read_ahead == 2) {
        g_state.entry_read_ahead = 0;
        return g_state.entry_size_read_ahead;
    }
    uint8_t bytes[kSizeFieldBytes];
    payload_read(bytes, kSizeFieldBytes);
    uint64_t size = 0;
    for (size_t i = kSizeFieldBytes; i > 0; --i) size = (size << 8) | bytes[i - 1];
    return size;
}

void read_first_entry_ahead() {
    g_state.entry_read_ahead = 0;
    if (read_entry_name()) g_state.entry_size_read_ahead = read_entry_size();
    copy_wide_bounded(g_state.entry_name_read_ahead, g_state.entry_name, kEntryNameCapacity);
    g_state.entry_read_ahead = 1;
}

void join_entry_path() {
    // One backslash whatever unpack_dir ends with: the directory's own
    // spelling is kept as it is.
    g_state.entry_path[0] = L'\0';
    if (g_state.unpack_dir[0] != L'\0') copy_wide_bounded(g_state.entry_path, g_state.unpack_dir, kEntryPathCapacity);
    append_wide_bounded(g_state.entry_path, L"\\", kEntryPathCapacity);
    append_wide_bounded(g_state.entry_path, g_state.entry_name, kEntryPathCapacity);
}
