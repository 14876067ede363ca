// The bytes of a bundle, as the packing tool writes and reads them: entry
// records, the end-of-list record, the signature and the trailer, plus the
// rules an entry name must follow for the launcher to unpack it. Nothing here
// touches a file or the platform, so the same code serves every build machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bundle_format.h"
#include "packer/files/unicode_text.h"

namespace packer {

// The signature as the bytes of a text, for the tool's string buffers.
inline const char* signature_text() { return reinterpret_cast<const char*>(kBundleSignature); }

// Joins name components with the backslash the launcher expects.
std::u16string join_components(const std::vector<std::u16string>& components);

// Why a name cannot go into a bundle, or nothing when it can. `components`
// are the parts between separators, as the folder scan found them. The rule
// is the launcher's own (common/entry_name_rule.h), and a separator inside a
// component is refused as a character Windows does not allow.
std::optional<std::string> name_problem(const std::vector<std::u16string>& components);

// The same for a name as a bundle stores it, with "\\" or "/" between its
// components, as the launcher reads it.
std::optional<std::string> stored_name_problem(std::u16string_view name);

// The record head: name in UTF-16LE, a 0 code unit, the size (u64 LE). The
// content follows it unchanged.
void append_entry_head(std::string& out, std::u16string_view name, uint64_t size);

// The single 0 code unit that closes the list.
void append_end_of_list(std::string& out);

// Length of the record head for `name`.
uint64_t entry_head_size(std::u16string_view name);

// What follows the compressed frame: zero bytes up to a multiple of 8, then
// the trailer holding its own offset. `frame_end` is the offset of the byte
// after the last frame, signature included.
std::string bundle_tail(uint64_t frame_end);

// Walks a decoded entry stream handed over in pieces of any size, the way
// the launcher reads it: a name one code unit at a time up to its 0, an
// 8-byte size, the content; a lone 0 code unit ends the list. The caller
// calls parse_entry_stream until it asks for more bytes, acting on each step.
enum class ParseEvent {
    NeedMore,    // every byte given was used; call again with the next piece
    EntryBegin,  // parser.name and parser.entry_size describe the next entry
    Content,     // step.content holds the next content bytes of that entry
    EntryEnd,    // the entry's content is complete
    EndOfList,   // the list is closed; later calls use no bytes
    Error,       // parser.error says why; later calls repeat it
};

struct EntryStreamParser {
    enum class Stage { Name, Size, Content, EntryEnd, Finished, Failed };
    Stage stage = Stage::Name;
    std::u16string name;
    uint64_t entry_size = 0;
    uint64_t remaining = 0;       // content bytes still to come
    uint8_t pending[8] = {};      // a code unit or size split across pieces
    size_t pending_count = 0;
    uint64_t offset = 0;          // stream bytes used, end-of-list included
    std::string error;
};

struct ParseStep {
    ParseEvent event = ParseEvent::NeedMore;
    size_t consumed = 0;          // bytes of the piece used by this step
    const uint8_t* content = nullptr;
    size_t content_size = 0;
};

ParseStep parse_entry_stream(EntryStreamParser& parser, const uint8_t* bytes, size_t count);

}  // namespace packer
