#include "unpack/entry_records.h"

#include "diag/diag.h"
#include "launcher/state.h"
#include "payload/bundle_format.h"
#include "payload/payload.h"
#include "unpack/wide_text.h"

namespace {

constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.";
constexpr uint64_t kCodeUnitBytes = 2;
constexpr uint64_t kSizeFieldBytes = 8;

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A component that Windows could turn into "." or ".." (or nothing) by
// dropping its trailing dots and blanks.
bool only_dots_and_blanks(const wchar_t* begin, const wchar_t* end) {
    for (const wchar_t* c = begin; c < end; ++c) {
        if (*c != L'.' && *c != L' ') return false;
    }
    return true;
}

wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool equals_ignoring_ascii_case(const wchar_t* begin, const wchar_t* end, const wchar_t* upper) {
    for (const wchar_t* c = begin; c < end; ++c, ++upper) {
        if (*upper == L'\0' || ascii_upper(*c) != *upper) return false;
    }
    return *upper == L'\0';
}

// A component that Windows takes for a device in any folder (NUL, COM1,
// "nul.txt" ...): the part before its first dot, trailing blanks dropped,
// names one. Writing such an entry would send its bytes to the device.
bool names_a_device(const wchar_t* begin, const wchar_t* end) {
    const wchar_t* stem_end = begin;
    while (stem_end < end && *stem_end != L'.') ++stem_end;
    while (stem_end > begin && stem_end[-1] == L' ') --stem_end;
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices) {
        if (equals_ignoring_ascii_case(begin, stem_end, device)) return true;
    }
    // COM and LPT with one digit, the superscript digits one to three included.
    if (stem_end - begin == 4 && (equals_ignoring_ascii_case(begin, begin + 3, L"COM") ||
                                  equals_ignoring_ascii_case(begin, begin + 3, L"LPT"))) {
        const wchar_t digit = begin[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

}  // namespace

bool read_entry_name() {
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
    uint8_t bytes[kSizeFieldBytes];
    payload_read(bytes, kSizeFieldBytes);
    uint64_t size = 0;
    for (size_t i = kSizeFieldBytes; i > 0; --i) size = (size << 8) | bytes[i - 1];
    return size;
}

void join_entry_path() {
    // One backslash whatever unpack_dir ends with: the directory's own
    // spelling is kept as it is.
    g_state.entry_path[0] = L'\0';
    if (g_state.unpack_dir[0] != L'\0') copy_wide_bounded(g_state.entry_path, g_state.unpack_dir, kEntryPathCapacity);
    append_wide_bounded(g_state.entry_path, L"\\", kEntryPathCapacity);
    append_wide_bounded(g_state.entry_path, g_state.entry_name, kEntryPathCapacity);
}

bool entry_name_stays_inside(const wchar_t* name) {
    const wchar_t* component = name;
    for (const wchar_t* c = name;; ++c) {
        if (*c == L':') return false;
        if (*c != L'\0' && !is_separator(*c)) continue;
        // A component ends here. An empty one covers the empty name, a
        // leading separator (a rooted or UNC path) and doubled or trailing
        // separators.
        if (c == component || only_dots_and_blanks(component, c) || names_a_device(component, c)) return false;
        if (*c == L'\0') return true;
        component = c + 1;
    }
}
