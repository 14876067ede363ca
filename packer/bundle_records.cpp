/*
 * Holds both directions of the entry stream format, with the name conversions and checks that go
 * with it. A record is the name in little-endian UTF-16, a zero unit, an eight-byte little-endian
 * size and then the contents; a zero unit where a name would start ends the list. The writing
 * functions append to a string and keep no state. The parser keeps its state in an object the
 * caller owns, so the stream may arrive in pieces cut at any byte.
 */
#include "packer/bundle_records.h"

#include <algorithm>
#include <cstring>

#include "common/entry_name_rule.h"

namespace packer {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char16_t kBackslash = u'\\';
constexpr size_t kCodeUnitSize = 2;
constexpr size_t kSizeFieldSize = 8;

// Encodes one code point in one to four bytes: U+20AC takes the three-byte branch and gives E2 82
// AC. It does not check for surrogates, so callers must replace unpaired ones first.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Shifts instead of copying memory, so the bytes come out the same whatever the host's byte order:
// 0x0102 gives 02 01 and six zeros.
void append_u64_le(std::string& out, uint64_t value) {
    for (size_t i = 0; i < kSizeFieldSize; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t read_u64_le(const uint8_t* bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < kSizeFieldSize; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// The tool's words for each problem of the shared rule.
std::string describe(EntryNameProblem problem, size_t units) {
    switch (problem) {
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

// Strict decoding: one malformed sequence rejects the whole text, so nothing is replaced or
// dropped silently. Empty text gives an empty string, not nullopt.
std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since UTF-16 never needs more units than UTF-8 needs bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text does not lead past it.
        if (text.size() - i < length) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // `minimum` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach. Surrogates encoded as UTF-8, such as ED A0 80 for 0xD800, are refused as well.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            // Splits the 20 bits left after the subtraction over two units: U+1F600 becomes
            // 0xF600, whose upper bits give D83D and lower ten bits DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (c >> 10));
            out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

// Unlike the other direction this never fails: an unpaired surrogate becomes U+FFFD. Text with one
// therefore does not survive a round trip.
std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low surrogate was used up with the high one; without this step it would be seen
            // again as unpaired.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacementCharacter);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string join_components(const std::vector<std::u16string>& components) {
    std::u16string joined;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) joined += kBackslash;
        joined += components[i];
    }
    return joined;
}

// Folds the ASCII letters A to Z only; other letters, accented ones included, keep their case.
std::u16string fold_case(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return folded;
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
    // The joined name is checked as a whole, and its length counts the separators: "ab" and "c"
    // make four units.
    const std::u16string joined = join_components(components);
    const EntryNameProblem problem = entry_name_problem(joined.data(), joined.size());
    if (problem != EntryNameProblem::None) return describe(problem, joined.size());
    return std::nullopt;
}

std::optional<std::string> stored_name_problem(std::u16string_view name) {
    const EntryNameProblem problem = entry_name_problem(name.data(), name.size());
    if (problem == EntryNameProblem::None) return std::nullopt;
    return describe(problem, name.size());
}

// Must agree with what append_entry_head writes, because packing adds up these sizes to tell the
// compressor the stream's exact length beforehand. A name of five units takes (5 + 1) * 2 + 8 = 20
// bytes.
uint64_t entry_head_size(std::u16string_view name) {
    return (name.size() + 1) * kCodeUnitSize + kSizeFieldSize;
}

// The name must not be empty or contain a zero unit: the parser would take the first for the end
// of the list and would end the name early at the second.
void append_entry_head(std::string& out, std::u16string_view name, uint64_t size) {
    for (char16_t unit : name) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    out.append(kCodeUnitSize, '\0');
    append_u64_le(out, size);
}

void append_end_of_list(std::string& out) { out.append(kCodeUnitSize, '\0'); }

std::string bundle_tail(uint64_t frame_end) {
    // The outer modulo turns a full alignment step into zero when frame_end is already on a
    // boundary.
    const uint64_t padding = (kBundleTrailerAlignment - frame_end % kBundleTrailerAlignment) % kBundleTrailerAlignment;
    std::string tail(padding, '\0');
    // The trailer stores the offset at which it starts itself, so a reader can compare the value
    // with the trailer's position.
    append_u64_le(tail, frame_end + padding);
    return tail;
}

// Returns one event per call. The caller passes the bytes after step.consumed again until it gets
// NeedMore, even when none are left, since an EntryEnd may still be due. Content points into the
// caller's piece and is not copied.
ParseStep parse_entry_stream(EntryStreamParser& parser, const uint8_t* bytes, size_t count) {
    using Stage = EntryStreamParser::Stage;
    ParseStep step;
    // Moves up to `wanted` bytes of the piece into parser.pending.
    auto gather = [&](size_t wanted) {
        // pending_count outlasts the call, so a field may be split: three bytes of a size now and
        // five from the next piece. It must be reset once the field is complete.
        const size_t take = std::min(wanted - parser.pending_count, count - step.consumed);
        std::memcpy(parser.pending + parser.pending_count, bytes + step.consumed, take);
        parser.pending_count += take;
        step.consumed += take;
        parser.offset += take;
        return parser.pending_count == wanted;
    };
    for (;;) {
        switch (parser.stage) {
            case Stage::Finished:
                step.event = ParseEvent::EndOfList;
                return step;
            // Finished and Failed are final: further calls repeat the same event and consume
            // nothing.
            case Stage::Failed:
                step.event = ParseEvent::Error;
                return step;
            case Stage::EntryEnd:
                parser.stage = Stage::Name;
                // The name is already cleared when the caller sees EntryEnd, so it has to be taken
                // at EntryBegin or Content.
                parser.name.clear();
                step.event = ParseEvent::EntryEnd;
                return step;
            case Stage::Name: {
                if (!gather(kCodeUnitSize)) {
                    step.event = ParseEvent::NeedMore;
                    return step;
                }
                parser.pending_count = 0;
                const char16_t unit = static_cast<char16_t>(parser.pending[0] | (parser.pending[1] << 8));
                if (unit == 0) {
                    if (parser.name.empty()) {
                        parser.stage = Stage::Finished;
                        step.event = ParseEvent::EndOfList;
                        return step;
                    }
                    parser.stage = Stage::Size;
                    continue;
                }
                // Tested only after the zero unit is ruled out, so a name of exactly the limit
                // passes and one more unit fails. It also bounds the memory a damaged stream can
                // make the name use.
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
                parser.entry_size = read_u64_le(parser.pending);
                parser.remaining = parser.entry_size;
                // An empty file has no Content event: EntryBegin is followed directly by EntryEnd.
                parser.stage = parser.remaining > 0 ? Stage::Content : Stage::EntryEnd;
                step.event = ParseEvent::EntryBegin;
                return step;
            case Stage::Content: {
                const size_t available = count - step.consumed;
                if (available == 0) {
                    step.event = ParseEvent::NeedMore;
                    return step;
                }
                // Compared in 64 bits before the cast, so an entry larger than size_t can hold is
                // not cut short. Bytes beyond the entry stay unconsumed for the next record.
                const size_t take =
                    parser.remaining < available ? static_cast<size_t>(parser.remaining) : available;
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
