// Which entry names a bundle may hold: the one rule that the launcher applies
// to every name it unpacks and the packing tool to every name it packs (and
// reports for every name it lists), so nothing packs that the launcher would
// refuse. Written once for any 16-bit code unit type: the launcher's names
// are wchar_t, the tool's are char16_t on every build machine. Free of
// windows.h and of any allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/ascii_case.h"
#include "common/bundle_format.h"

enum class EntryNameProblem {
    None,
    // Names that would leave the unpack folder or not name a file in it. The
    // launcher refuses a bundle that holds one.
    EmptyName,
    EmptyComponent,     // a leading, doubled or trailing separator
    DotsAndBlanksOnly,  // ".", "..", or a component Windows makes into one
    Colon,              // a drive letter or an alternate data stream
    DeviceName,         // CON, NUL, COM1, also "nul.txt" and "nul .txt"
    // Names Windows would refuse or change. The launcher leaves them to the
    // file system (the file's creation fails, or two entries meet); the tool
    // refuses them so that what it packs unpacks as it was.
    ForbiddenCharacter,  // a control character or one of < > " / \ | ? *
    TrailingDotOrBlank,  // Windows drops it, so two names can become one file
    TooLong,             // more than kMaxEntryNameUnits code units
};

// The problems that make the launcher refuse a bundle.
constexpr bool leaves_unpack_folder(EntryNameProblem problem) {
    return problem == EntryNameProblem::EmptyName || problem == EntryNameProblem::EmptyComponent ||
           problem == EntryNameProblem::DotsAndBlanksOnly || problem == EntryNameProblem::Colon ||
           problem == EntryNameProblem::DeviceName;
}

namespace entry_name_detail {

constexpr const char* kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

template <typename Unit>
constexpr bool equals_ignoring_ascii_case(const Unit* begin, const Unit* end, const char* upper) {
    for (const Unit* c = begin; c < end; ++c, ++upper) {
        if (*upper == '\0' || ascii_upper(*c) != static_cast<uint8_t>(*upper)) return false;
    }
    return *upper == '\0';
}

// A component that Windows takes for a device in any folder: the part before
// its first dot, trailing blanks dropped, names one. Writing such an entry
// would send its bytes to the device.
template <typename Unit>
constexpr bool names_a_device(const Unit* begin, const Unit* end) {
    const Unit* stem_end = begin;
    while (stem_end < end && *stem_end != '.') ++stem_end;
    while (stem_end > begin && stem_end[-1] == ' ') --stem_end;
    for (const char* device : kDeviceNames) {
        if (equals_ignoring_ascii_case(begin, stem_end, device)) return true;
    }
    // COM and LPT with one digit, the superscript digits one to three included.
    if (stem_end - begin == 4 &&
        (equals_ignoring_ascii_case(begin, begin + 3, "COM") || equals_ignoring_ascii_case(begin, begin + 3, "LPT"))) {
        const uint32_t digit = static_cast<uint32_t>(begin[3]);
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

template <typename Unit>
constexpr bool is_separator(Unit unit) {
    return unit == '\\' || unit == '/';
}

}  // namespace entry_name_detail

// One component, [begin, end), as the tool sees a file or folder name. A
// separator inside it is a forbidden character. Of several problems the one
// that leaves the unpack folder is named.
template <typename Unit>
constexpr EntryNameProblem entry_component_problem(const Unit* begin, const Unit* end) {
    using namespace entry_name_detail;
    if (begin == end) return EntryNameProblem::EmptyComponent;
    bool only_dots_and_blanks = true;
    bool colon = false, forbidden = false;
    for (const Unit* c = begin; c < end; ++c) {
        const uint32_t unit = static_cast<uint32_t>(*c);
        only_dots_and_blanks &= unit == '.' || unit == ' ';
        colon |= unit == ':';
        forbidden |= unit < 0x20 || unit == '<' || unit == '>' || unit == '"' || unit == '|' || unit == '?' ||
                     unit == '*' || is_separator(*c);
    }
    if (only_dots_and_blanks) return EntryNameProblem::DotsAndBlanksOnly;
    if (colon) return EntryNameProblem::Colon;
    if (names_a_device(begin, end)) return EntryNameProblem::DeviceName;
    if (forbidden) return EntryNameProblem::ForbiddenCharacter;
    if (end[-1] == '.' || end[-1] == ' ') return EntryNameProblem::TrailingDotOrBlank;
    return EntryNameProblem::None;
}

// A whole name of `length` code units as a bundle holds it, components
// separated by "\" or "/" (Windows reads both). A problem that leaves the
// unpack folder, in any component, is named before any other.
template <typename Unit>
constexpr EntryNameProblem entry_name_problem(const Unit* name, size_t length) {
    using namespace entry_name_detail;
    if (length == 0) return EntryNameProblem::EmptyName;
    EntryNameProblem other = EntryNameProblem::None;
    const Unit* component = name;
    const Unit* const end = name + length;
    for (const Unit* c = name;; ++c) {
        if (c < end && !is_separator(*c)) continue;
        const EntryNameProblem problem = entry_component_problem(component, c);
        if (leaves_unpack_folder(problem)) return problem;
        if (other == EntryNameProblem::None) other = problem;
        if (c == end) break;
        component = c + 1;
    }
    if (other == EntryNameProblem::None && length > kMaxEntryNameUnits) other = EntryNameProblem::TooLong;
    return other;
}

// True when `name`, joined below a directory with one backslash, names a file
// inside that directory: the checks of leaves_unpack_folder (empty name or
// component, a component of dots and blanks only, a colon, a device name;
// "\" and "/" both separate). The launcher's test of every name it unpacks
// and of every name in a store's manifest.
inline bool entry_name_stays_inside(const wchar_t* name) {
    size_t length = 0;
    while (name[length] != 0) ++length;
    return !leaves_unpack_folder(entry_name_problem(name, length));
}
