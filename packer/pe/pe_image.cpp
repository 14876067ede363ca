/*
 * Builds a PeImage, headers and bytes together, from a file's contents, and answers questions
 * about it by address. read_pe_image adds strict checks to the shared header reader so that
 * rewriting code can index directories and cut out section data without repeating them;
 * read_any_pe skips those checks. The remaining functions translate addresses, find the resource
 * section and compute the checksum.
 */
#include "packer/pe/pe_image.h"

#include <algorithm>

#include "packer/files/tool_error.h"

namespace packer {

namespace {

void check_within(const std::string& what, uint64_t offset, uint64_t size, uint64_t file_size, const char* part) {
    if (offset > file_size || size > file_size - offset) {
        refuse_damaged_image(what, std::string(part) + " lies outside the file");
    }
}

}  // namespace

void refuse_damaged_image(const std::string& what, const std::string& why) {
    throw ToolError(what + " is not a usable launcher image: " + why);
}

// The larger of the two sizes counts, so an address in a zero-filled tail is held by the section
// although bytes_at_rva finds nothing there. The first comparison keeps the subtraction from
// wrapping.
bool section_holds(const PeSection& section, uint32_t rva) {
    return rva >= section.virtual_address &&
           rva - section.virtual_address < std::max(section.virtual_size, section.raw_size);
}

bool looks_like_executable(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

PeImage read_pe_image(std::string bytes, const std::string& what) {
    PeHeadersProblem why = PeHeadersProblem::None;
    std::optional<PeHeaders> headers = read_pe_headers(bytes, &why);
    // Every case but None throws, so no case falls through and `headers` is set once the switch is
    // passed.
    switch (why) {
        case PeHeadersProblem::None: break;
        case PeHeadersProblem::NotPe: throw ToolError(what + " is not a Windows executable");
        case PeHeadersProblem::HeaderOutside: refuse_damaged_image(what, "the PE header lies outside the file");
        case PeHeadersProblem::OptionalOutside: refuse_damaged_image(what, "the optional header lies outside the file");
        case PeHeadersProblem::UnknownMagic: throw ToolError(what + " is not a 64-bit Windows image (x86-64)");
        case PeHeadersProblem::SectionTableOutside: refuse_damaged_image(what, "the section table lies outside the file");
    }
    PeImage image;
    // The parsed headers hold offsets and copies, not views into `bytes`, so they stay valid when
    // the string is moved next.
    static_cast<PeHeaders&>(image) = std::move(*headers);
    image.bytes = std::move(bytes);
    if (image.machine != kMachineAmd64 || image.magic != kPe32PlusMagic ||
        image.optional_size < kPe32PlusDirectoriesField) {
        throw ToolError(what + " is not a 64-bit Windows image (x86-64)");
    }
    // Zero needs its own test because it passes the bit test: 0x200 & 0x1FF is 0, 0x300 & 0x2FF is
    // 0x200, but 0 gives 0 too.
    if (image.file_alignment == 0 || image.section_alignment == 0 ||
        (image.file_alignment & (image.file_alignment - 1)) != 0 ||
        (image.section_alignment & (image.section_alignment - 1)) != 0) {
        refuse_damaged_image(what, "its alignments are not powers of two");
    }
    // Guarantees that the directories up to the base relocations exist, so later code may index
    // them directly.
    if (image.declared_directory_count <= kBaseRelocationDirectory ||
        image.directories.size() != image.declared_directory_count) {
        refuse_damaged_image(what, "its data directories are cut short");
    }
    for (const PeSection& section : image.sections) {
        if (section.raw_size > 0) {
            check_within(what, section.raw_offset, section.raw_size, image.bytes.size(), ("section " + section.name).c_str());
        }
    }
    return image;
}

std::optional<PeImage> read_any_pe(std::string bytes) {
    std::optional<PeHeaders> headers = read_pe_headers(bytes);
    if (!headers) return std::nullopt;
    PeImage image;
    static_cast<PeHeaders&>(image) = std::move(*headers);
    image.bytes = std::move(bytes);
    return image;
}

// The view points into `image.bytes` and must not outlive the image or a change to it.
std::optional<std::string_view> bytes_at_rva(const PeImage& image, uint32_t rva, uint32_t size) {
    const std::optional<uint64_t> at = file_offset_of_rva(image, image.bytes.size(), rva, size);
    if (!at) return std::nullopt;
    return std::string_view(image.bytes).substr(*at, size);
}

std::optional<size_t> resource_section_index(const PeImage& image) {
    const PeDirectory* directory = set_directory(image, kResourceDirectory);
    if (!directory) return std::nullopt;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        if (section_holds(image.sections[i], directory->rva)) return i;
    }
    return std::nullopt;
}

// Carries are folded back into the low 16 bits: 0xFFFF + 2 = 0x10001 becomes 2. The checksum field
// is left out as the two words at `checksum_at` and `checksum_at + 2`, and an odd last byte counts
// as a word with a zero high byte. The length is added unfolded, so the result can exceed 16 bits.
uint32_t pe_checksum(std::string_view bytes, size_t checksum_at) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (i == checksum_at || i == checksum_at + 2) continue;
        sum += get16(bytes, i);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<uint8_t>(bytes.back());
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + bytes.size());
}

// read_pe_image has made sure the optional header reaches this field; an image from read_any_pe
// may have a shorter one.
size_t checksum_offset(const PeImage& image) {
    return image.optional_offset + kCheckSumField;
}

}  // namespace packer
