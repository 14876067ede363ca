#include "packer/pe/pe_image.h"

#include <algorithm>
#include <cstring>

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

bool section_holds(const PeSection& section, uint32_t rva) {
    return rva >= section.virtual_address &&
           rva - section.virtual_address < std::max(section.virtual_size, section.raw_size);
}

bool looks_like_executable(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

PeImage read_pe_image(std::string bytes, const std::string& what) {
    PeImage image;
    image.bytes = std::move(bytes);
    const std::string_view b = image.bytes;
    if (b.size() < kDosHeaderSize || !looks_like_executable(b)) {
        throw ToolError(what + " is not a Windows executable");
    }
    const uint32_t nt = get32(b, kPeOffsetField);
    check_within(what, nt, kPeSignatureSize + kFileHeaderSize, b.size(), "the PE header");
    if (b.compare(nt, kPeSignatureSize, std::string_view(kPeSignature, kPeSignatureSize)) != 0) {
        throw ToolError(what + " is not a Windows executable");
    }
    const size_t file_header = nt + kPeSignatureSize;
    const uint16_t machine = get16(b, file_header + kMachineField);
    const uint16_t section_count = get16(b, file_header + kSectionCountField);
    const uint16_t optional_size = get16(b, file_header + kOptionalHeaderSizeField);
    image.optional_offset = static_cast<uint32_t>(file_header + kFileHeaderSize);
    check_within(what, image.optional_offset, optional_size, b.size(), "the optional header");
    if (machine != kMachineAmd64 || optional_size < kPe32PlusDirectoriesField ||
        get16(b, image.optional_offset) != kPe32PlusMagic) {
        throw ToolError(what + " is not a 64-bit Windows image (x86-64)");
    }
    const size_t optional = image.optional_offset;
    image.section_alignment = get32(b, optional + kSectionAlignmentField);
    image.file_alignment = get32(b, optional + kFileAlignmentField);
    image.size_of_headers = get32(b, optional + kSizeOfHeadersField);
    image.subsystem = get16(b, optional + kSubsystemField);
    if (image.file_alignment == 0 || image.section_alignment == 0 ||
        (image.file_alignment & (image.file_alignment - 1)) != 0 ||
        (image.section_alignment & (image.section_alignment - 1)) != 0) {
        refuse_damaged_image(what, "its alignments are not powers of two");
    }
    const uint32_t directory_count = get32(b, optional + kPe32PlusDirectoryCountField);
    if (directory_count <= kBaseRelocationDirectory ||
        kPe32PlusDirectoriesField + uint64_t{directory_count} * kDirectorySize > optional_size) {
        refuse_damaged_image(what, "its data directories are cut short");
    }
    for (uint32_t i = 0; i < directory_count; ++i) {
        const size_t at = optional + kPe32PlusDirectoriesField + i * kDirectorySize;
        image.directories.push_back({get32(b, at), get32(b, at + 4)});
    }
    image.section_table_offset = static_cast<uint32_t>(optional + optional_size);
    check_within(what, image.section_table_offset, uint64_t{section_count} * kSectionHeaderSize, b.size(),
                 "the section table");
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = image.section_table_offset + i * kSectionHeaderSize;
        PeSection section;
        section.name = std::string(b.substr(at, kSectionNameSize).data(), strnlen(b.data() + at, kSectionNameSize));
        section.virtual_size = get32(b, at + kSectionVirtualSizeField);
        section.virtual_address = get32(b, at + kSectionVirtualAddressField);
        section.raw_size = get32(b, at + kSectionRawSizeField);
        section.raw_offset = get32(b, at + kSectionRawOffsetField);
        section.characteristics = get32(b, at + kSectionCharacteristicsField);
        if (section.raw_size > 0) {
            check_within(what, section.raw_offset, section.raw_size, b.size(), ("section " + section.name).c_str());
        }
        image.sections.push_back(section);
    }
    return image;
}

std::optional<std::string_view> bytes_at_rva(const PeImage& image, uint32_t rva, uint32_t size) {
    for (const PeSection& section : image.sections) {
        if (rva < section.virtual_address) continue;
        const uint64_t inside = rva - section.virtual_address;
        if (inside + size > section.raw_size || inside >= std::max(section.virtual_size, section.raw_size)) continue;
        return std::string_view(image.bytes).substr(section.raw_offset + inside, size);
    }
    return std::nullopt;
}

std::optional<size_t> resource_section_index(const PeImage& image) {
    const PeDirectory& directory = image.directories[kResourceDirectory];
    if (directory.rva == 0 || directory.size == 0) return std::nullopt;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        if (section_holds(image.sections[i], directory.rva)) return i;
    }
    return std::nullopt;
}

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

size_t checksum_offset(const PeImage& image) {
    return image.optional_offset + kCheckSumField;
}

}  // namespace packer
