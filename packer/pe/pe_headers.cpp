/*
 * Parses PE headers from a byte string in file order, since each step finds the next: the DOS
 * header points to the PE header, whose file header gives the size of the optional header, after
 * which the section table starts. Each block is checked to lie within the bytes before its fields
 * are read, because the little-endian readers do no checking. The lookups at the end work on the
 * parsed result alone and need no file bytes.
 */
#include "packer/pe/pe_headers.h"

#include <algorithm>

#include "packer/pe/little_endian.h"
#include "common/pe_layout.h"

namespace packer {

namespace {

// Compares by subtraction instead of adding `at` and `size`, so large values from a damaged file
// cannot overflow and pass. A block of size zero at the very end fits.
bool fits(std::string_view bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

std::optional<PeHeaders> refuse(PeHeadersProblem problem, PeHeadersProblem* why) {
    if (why) *why = problem;
    return std::nullopt;
}

}  // namespace

std::optional<PeHeaders> read_pe_headers(std::string_view head, PeHeadersProblem* why) {
    if (why) *why = PeHeadersProblem::None;
    if (!fits(head, 0, kDosHeaderSize) || head[0] != 'M' || head[1] != 'Z') return refuse(PeHeadersProblem::NotPe, why);
    const uint32_t nt = get32(head, kPeOffsetField);
    if (!fits(head, nt, kPeSignatureSize + kFileHeaderSize)) return refuse(PeHeadersProblem::HeaderOutside, why);
    if (head.compare(nt, kPeSignatureSize, std::string_view(kPeSignature, kPeSignatureSize)) != 0) {
        return refuse(PeHeadersProblem::NotPe, why);
    }
    PeHeaders headers;
    const size_t file_header = nt + kPeSignatureSize;
    headers.machine = get16(head, file_header + kMachineField);
    headers.file_characteristics = get16(head, file_header + kFileCharacteristicsField);
    const uint16_t section_count = get16(head, file_header + kSectionCountField);
    headers.optional_size = get16(head, file_header + kOptionalHeaderSizeField);
    headers.optional_offset = file_header + kFileHeaderSize;
    // The magic takes the first two bytes of the optional header, so a shorter one is refused
    // before it is read.
    if (!fits(head, headers.optional_offset, headers.optional_size) || headers.optional_size < 2) {
        return refuse(PeHeadersProblem::OptionalOutside, why);
    }
    const size_t optional = headers.optional_offset;
    headers.magic = get16(head, optional);
    size_t directories = 0;
    if (headers.magic == kPe32Magic) {
        directories = kPe32DirectoriesField;
    } else if (headers.magic == kPe32PlusMagic) {
        directories = kPe32PlusDirectoriesField;
    } else {
        return refuse(PeHeadersProblem::UnknownMagic, why);
    }
    // Offsets are relative to the optional header and checked against its declared size, not the
    // end of the bytes. Without that, a short header would yield values taken from the section
    // table behind it.
    auto field32 = [&](size_t at) -> uint32_t { return at + 4 <= headers.optional_size ? get32(head, optional + at) : 0; };
    headers.section_alignment = field32(kSectionAlignmentField);
    headers.file_alignment = field32(kFileAlignmentField);
    headers.size_of_headers = field32(kSizeOfHeadersField);
    headers.checksum = field32(kCheckSumField);
    headers.subsystem = kSubsystemField + 2 <= headers.optional_size ? get16(head, optional + kSubsystemField) : 0;
    headers.directories_offset = optional + directories;
    // The directory count sits just before the directories; only those that
    // fit in the optional header are read.
    if (headers.optional_size >= directories) {
        headers.declared_directory_count = get32(head, headers.directories_offset - 4);
        // A PE32+ optional header of 240 bytes has room for (240 - 112) / 8 = 16 entries, so a
        // declared count of 1000 gives 16 directories. declared_directory_count keeps the 1000,
        // which lets read_pe_image notice the difference.
        const uint64_t count = std::min<uint64_t>(headers.declared_directory_count,
                                                  (headers.optional_size - directories) / kDirectorySize);
        for (uint64_t i = 0; i < count; ++i) {
            const size_t at = headers.directories_offset + i * kDirectorySize;
            headers.directories.push_back({get32(head, at), get32(head, at + 4)});
        }
    }
    headers.section_table_offset = optional + headers.optional_size;
    if (!fits(head, headers.section_table_offset, uint64_t{section_count} * kSectionHeaderSize)) {
        return refuse(PeHeadersProblem::SectionTableOutside, why);
    }
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = headers.section_table_offset + i * kSectionHeaderSize;
        PeSection section;
        const std::string_view name = head.substr(at, kSectionNameSize);
        // A name that fills the whole field has no terminator; find then gives npos, and the
        // minimum keeps all its characters.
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

// For a section at address 0x1000 with raw data at 0x400, rva 0x1010 gives offset 0x410. The range
// must fit the section's raw size, so addresses in a zero-filled tail give nothing, as do those in
// the headers before the first section.
std::optional<uint64_t> file_offset_of_rva(const PeHeaders& headers, uint64_t file_size, uint32_t rva,
                                           uint32_t size) {
    for (const PeSection& section : headers.sections) {
        if (rva < section.virtual_address) continue;
        const uint64_t inside = rva - section.virtual_address;
        if (inside + size > section.raw_size || inside >= std::max(section.virtual_size, section.raw_size)) continue;
        const uint64_t offset = uint64_t{section.raw_offset} + inside;
        // The section table may promise more raw data than the file has, so the end is checked
        // against the real size as well.
        if (offset + size > file_size) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// An index beyond the directories that were read counts as not set. The pointer leads into
// `headers.directories` and holds only while that vector lives unchanged.
const PeDirectory* set_directory(const PeHeaders& headers, int index) {
    if (headers.directories.size() <= static_cast<size_t>(index)) return nullptr;
    const PeDirectory& entry = headers.directories[index];
    return entry.rva == 0 || entry.size == 0 ? nullptr : &entry;
}

}  // namespace packer
