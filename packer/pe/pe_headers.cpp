#include "packer/pe/pe_headers.h"

#include <algorithm>

#include "packer/pe/little_endian.h"
#include "common/pe_layout.h"

namespace packer {

namespace {

bool fits(std::string_view bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

}  // namespace

std::optional<PeHeaders> read_pe_headers(std::string_view head) {
    if (!fits(head, 0, kPeOffsetField + 4) || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const uint32_t nt = get32(head, kPeOffsetField);
    if (!fits(head, nt, kPeSignatureSize + kFileHeaderSize) ||
        head.compare(nt, kPeSignatureSize, std::string_view(kPeSignature, kPeSignatureSize)) != 0) {
        return std::nullopt;
    }
    PeHeaders headers;
    const size_t file_header = nt + kPeSignatureSize;
    headers.machine = get16(head, file_header + kMachineField);
    headers.file_characteristics = get16(head, file_header + kFileCharacteristicsField);
    const uint16_t section_count = get16(head, file_header + kSectionCountField);
    const uint16_t optional_size = get16(head, file_header + kOptionalHeaderSizeField);
    headers.optional_offset = file_header + kFileHeaderSize;
    if (!fits(head, headers.optional_offset, optional_size) || optional_size < 2) return std::nullopt;
    headers.magic = get16(head, headers.optional_offset);
    size_t directories = 0;
    if (headers.magic == kPe32Magic) {
        directories = kPe32DirectoriesField;
    } else if (headers.magic == kPe32PlusMagic) {
        directories = kPe32PlusDirectoriesField;
    } else {
        return std::nullopt;
    }
    headers.directories_offset = headers.optional_offset + directories;
    // The directory count sits just before the directories; only those that
    // fit in the optional header count.
    if (optional_size >= directories) {
        const uint64_t count = std::min<uint64_t>(get32(head, headers.directories_offset - 4),
                                                  (optional_size - directories) / kDirectorySize);
        for (uint64_t i = 0; i < count; ++i) {
            const size_t at = headers.directories_offset + i * kDirectorySize;
            headers.directories.push_back({get32(head, at), get32(head, at + 4)});
        }
    }
    const size_t table = headers.optional_offset + optional_size;
    if (!fits(head, table, uint64_t{section_count} * kSectionHeaderSize)) return std::nullopt;
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = table + i * kSectionHeaderSize;
        PeSection section;
        const std::string_view name = head.substr(at, kSectionNameSize);
        section.name = std::string(name.substr(0, std::min(name.find('\0'), name.size())));
        section.virtual_size = get32(head, at + kSectionVirtualSizeField);
        section.virtual_address = get32(head, at + kSectionVirtualAddressField);
        section.raw_size = get32(head, at + kSectionRawSizeField);
        section.raw_offset = get32(head, at + kSectionRawOffsetField);
        section.characteristics = get32(head, at + kSectionCharacteristicsField);
        headers.sections.push_back(section);
    }
    return headers;
}

std::optional<uint64_t> file_offset_of_rva(const PeHeaders& headers, uint64_t file_size, uint32_t rva,
                                           uint32_t size) {
    for (const PeSection& section : headers.sections) {
        if (rva < section.virtual_address) continue;
        const uint64_t inside = rva - section.virtual_address;
        if (inside + size > section.raw_size || inside >= std::max(section.virtual_size, section.raw_size)) continue;
        const uint64_t offset = uint64_t{section.raw_offset} + inside;
        if (offset + size > file_size) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

}  // namespace packer
