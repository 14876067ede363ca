// Reading a 64-bit Windows executable as bytes: its headers, sections and
// data directories, and its checksum. Nothing here asks the platform, so the
// packing tool reads launchers the same way on every build machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/little_endian.h"
#include "packer/pe/pe_headers.h"
#include "common/pe_layout.h"

namespace packer {

// A whole PE file: its headers as read_pe_headers reads them, and its bytes.
struct PeImage : PeHeaders {
    std::string bytes;
};

// `value` rounded up to a multiple of `alignment`.
inline uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Refuses an image whose headers or resources do not hold together, with a
// ToolError naming `what` and saying why.
[[noreturn]] void refuse_damaged_image(const std::string& what, const std::string& why);

// Parses `bytes` as a PE32+ image for x86-64. `what` names the file in
// messages. Throws a ToolError when it is not such an image or its headers
// or sections point outside the file.
PeImage read_pe_image(std::string bytes, const std::string& what);

// `bytes` as a PE file of any kind (32- or 64-bit, program or library),
// checked only as far as read_pe_headers checks; nothing when it is none.
std::optional<PeImage> read_any_pe(std::string bytes);

// Whether `bytes` starts like an executable ("MZ"): bundles start with "KAY".
bool looks_like_executable(std::string_view bytes);

// The bytes at `rva`..`rva + size` when they lie wholly in one section's raw
// data; nothing otherwise.
std::optional<std::string_view> bytes_at_rva(const PeImage& image, uint32_t rva, uint32_t size);

// Whether the directory at `rva` lies in `section`: it starts inside the
// section's virtual range.
bool section_holds(const PeSection& section, uint32_t rva);

// The index of the section that holds the resource directory, if any.
std::optional<size_t> resource_section_index(const PeImage& image);

// The image checksum as the system computes it: the 16-bit one's-complement
// style sum of the file (the checksum field itself counted as zero), folded,
// plus the file length.
uint32_t pe_checksum(std::string_view bytes, size_t checksum_offset);

// File offset of the checksum field.
size_t checksum_offset(const PeImage& image);

}  // namespace packer
