/*
 * Writes and reads the records of a bundle's entry list and checks the names that go into it. A
 * record is the name in UTF-16 code units, a zero unit, an 8-byte size and then the content; a
 * zero unit where a name would begin ends the list. The append functions produce that layout and
 * parse_entry_stream takes it apart again, so both sides have to change together. The parser works
 * on pieces of any length and keeps its position in EntryStreamParser between calls. Names are
 * judged by the shared entry name rule, with this code adding the wording.
 */
#include "packer/bundle/bundle_records.h"

#include <algorithm>
#include <cstring>

#include "common/entry_name_rule.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/little_endian.h"

namespace packer {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr size_t kCodeUnitSize = 2;
constexpr size_t kSizeFieldSize = 8;

// What the parser has gathered of a code unit or size split across pieces.
std::string_view pending_bytes(const EntryStreamParser& parser) {
    // The view spans the whole array, whatever has been gathered; the callers read from it only
    // after gather has reported a complete field.
    return std::string_view(reinterpret_cast<const char*>(parser.pending), sizeof parser.pending);
}

// The tool's words for each problem of the shared rule.
std::string describe(EntryNameProblem problem, size_t units) {
    switch (problem) {
        // Gives the empty text at the end; the callers test for None themselves and do not ask for
        // its wording.
        case EntryNameProblem::None:
            break;
        case EntryNameProblem::EmptyName:
            return "the name is empty";
        case EntryNameProblem::EmptyComponent:
            return "the name has an empty component";
        case EntryNameProblem::DotsAndBlanksOnly:
            return "the name has a '.' or '..' component, or one that Windows makes into one";
        case EntryNameProblem::Colon:
        case EntryNameProblem::ForbiddenCharacter:
            return "the name has a character Windows does not allow in file names";
        case EntryNameProblem::TrailingDotOrBlank:
            return "a name component ends in a dot or a space, which Windows drops";
        case EntryNameProblem::DeviceName:
            return "a name component is a Windows device name";
        case EntryNameProblem::TooLong:
            return "the name is " + std::to_string(units) + " UTF-16 code units long; the launcher reads at most " +
                   std::to_string(kMaxEntryNameUnits);
    }
    return "";
}

}  // namespace

std::u16string join_components(const std::vector<std::u16string>& components) {
    std::u16string joined;
    for (size_t i = 0; i < components.size(); ++i) {
        // The separator goes between components: "a" and "b.txt" become a\b.txt, and an empty list
        // gives an empty name.
        if (i > 0) joined += kBackslash;
        joined += components[i];
    }
    return joined;
}

std::optional<std::string> name_problem(const std::vector<std::u16string>& components) {
    if (components.empty()) return describe(EntryNameProblem::EmptyName, 0);
    // Each component on its own first: a separator inside one (a Linux file
    // name may hold a backslash) is a character Windows does not allow, not
    // a folder boundary.
    for (const std::u16string& component : components) {
        const EntryNameProblem problem =
            entry_component_problem(component.data(), component.data() + component.size());
        if (problem != EntryNameProblem::None) return describe(problem, 0);
    }
    const std::u16string joined = join_components(components);
    // The joined name is judged again for what no single component shows, such as a total length
    // over the limit; the message then needs the joined size.
    const EntryNameProblem problem = entry_name_problem(joined.data(), joined.size());
    if (problem != EntryNameProblem::None) return describe(problem, joined.size());
    return std::nullopt;
}

std::optional<std::string> stored_name_problem(std::u16string_view name) {
    const EntryNameProblem problem = entry_name_problem(name.data(), name.size());
    if (problem == EntryNameProblem::None) return std::nullopt;
    return describe(problem, name.size());
}

uint64_t entry_head_size(std::u16string_view name) {
    // Must equal what append_entry_head writes. For the name "ab" that is (2 + 1) * 2 + 8 = 14
    // bytes: two units, the zero unit and the size.
    return (name.size() + 1) * kCodeUnitSize + kSizeFieldSize;
}

void append_entry_head(std::string& out, std::u16string_view name, uint64_t size) {
    // The name is written without a check. An empty one would begin with the zero unit and be read
    // back as the end of the list, so names have to be checked beforehand.
    for (char16_t unit : name) append16(out, unit);
    out.append(kCodeUnitSize, '\0');
    append64(out, size);
}

void append_end_of_list(std::string& out) { out.append(kCodeUnitSize, '\0'); }

std::string bundle_tail(uint64_t frame_end) {
    // The outer remainder turns a full step of padding into none. Were the alignment 8, a
    // frame_end of 13 would get 8 - 5 = 3 bytes, and one of 16 would get (8 - 0) % 8 = 0.
    const uint64_t padding = (kBundleTrailerAlignment - frame_end % kBundleTrailerAlignment) % kBundleTrailerAlignment;
    std::string tail(padding, '\0');
    // The number stored is the offset at which it stands itself, just past the padding.
    append64(tail, frame_end + padding);
    return tail;
}

ParseStep parse_entry_stream(EntryStreamParser& parser, const uint8_t* bytes, size_t count) {
    using Stage = EntryStreamParser::Stage;
    // Each call returns one event and may leave part of the piece unread, so the caller passes the
    // bytes after step.consumed again until NeedMore. An entry "a" of 3 bytes gives EntryBegin
    // after 2 + 2 + 8 = 12 bytes, then Content, in several steps if it is split, then EntryEnd.
    ParseStep step;
    // Moves up to `wanted` bytes of the piece into parser.pending.
    auto gather = [&](size_t wanted) {
        // Fields may be split anywhere. If a piece ends after 3 bytes of a size, pending_count
        // stays 3 and the next call takes the missing 5, or fewer if that piece is shorter still.
        const size_t take = std::min(wanted - parser.pending_count, count - step.consumed);
        std::memcpy(parser.pending + parser.pending_count, bytes + step.consumed, take);
        parser.pending_count += take;
        step.consumed += take;
        parser.offset += take;
        return parser.pending_count == wanted;
    };
    for (;;) {
        switch (parser.stage) {
            // Finished and Failed are never left: further calls repeat the same event and consume
            // nothing.
            case Stage::Finished:
                step.event = ParseEvent::EndOfList;
                return step;
            case Stage::Failed:
                step.event = ParseEvent::Error;
                return step;
            case Stage::EntryEnd:
                parser.stage = Stage::Name;
                // Cleared before the step is returned, so the name is already gone when the caller
                // sees EntryEnd; it has to be copied earlier, as at EntryBegin.
                parser.name.clear();
                step.event = ParseEvent::EntryEnd;
                return step;
            case Stage::Name: {
                if (!gather(kCodeUnitSize)) {
                    step.event = ParseEvent::NeedMore;
                    return step;
                }
                // Resets the count for the next field; the bytes themselves stay in pending and
                // are read on the next line.
                parser.pending_count = 0;
                const char16_t unit = get16(pending_bytes(parser), 0);
                if (unit == 0) {
                    if (parser.name.empty()) {
                        parser.stage = Stage::Finished;
                        step.event = ParseEvent::EndOfList;
                        return step;
                    }
                    parser.stage = Stage::Size;
                    continue;
                }
                // Tested before the unit is added, so a name of exactly the maximum length passes
                // if its zero unit follows, and the list cannot make the name grow without limit.
                if (parser.name.size() == kMaxEntryNameUnits) {
                    parser.stage = Stage::Failed;
                    parser.error = "an entry name is longer than " + std::to_string(kMaxEntryNameUnits) +
                                   " UTF-16 code units";
                    step.event = ParseEvent::Error;
                    return step;
                }
                parser.name += unit;
                continue;
            }
            case Stage::Size:
                if (!gather(kSizeFieldSize)) {
                    step.event = ParseEvent::NeedMore;
                    return step;
                }
                parser.pending_count = 0;
                parser.entry_size = get64(pending_bytes(parser), 0);
                parser.remaining = parser.entry_size;
                // An empty entry skips Content: EntryBegin is followed directly by EntryEnd.
                parser.stage = parser.remaining > 0 ? Stage::Content : Stage::EntryEnd;
                step.event = ParseEvent::EntryBegin;
                return step;
            case Stage::Content: {
                const size_t available = count - step.consumed;
                if (available == 0) {
                    step.event = ParseEvent::NeedMore;
                    return step;
                }
                // Compared as 64-bit values first; the cast runs only when remaining is below
                // available and so fits size_t, even where that has 32 bits.
                const size_t take =
                    parser.remaining < available ? static_cast<size_t>(parser.remaining) : available;
                // Points into the caller's piece without a copy, so it is valid only as long as
                // that buffer is.
                step.content = bytes + step.consumed;
                step.content_size = take;
                step.consumed += take;
                parser.offset += take;
                parser.remaining -= take;
                if (parser.remaining == 0) parser.stage = Stage::EntryEnd;
                step.event = ParseEvent::Content;
                return step;
            }
        }
    }
}

}  // namespace packer
