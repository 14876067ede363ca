#include "packer/pe/signature.h"

#include <algorithm>

#include "packer/files/tool_error.h"
#include "packer/pe/little_endian.h"
#include "packer/pe/pe_layout.h"

namespace packer {

namespace {

bool fits(std::string_view bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

}  // namespace

std::optional<PeSignature> read_pe_signature(std::string_view head, uint64_t file_size) {
    if (!fits(head, 0, kPeOffsetField + 4) || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const uint32_t nt = get32(head, kPeOffsetField);
    if (!fits(head, nt, kPeSignatureSize + kFileHeaderSize) ||
        head.compare(nt, kPeSignatureSize, std::string_view(kPeSignature, kPeSignatureSize)) != 0) {
        return std::nullopt;
    }
    const size_t file_header = nt + kPeSignatureSize;
    const uint16_t section_count = get16(head, file_header + kSectionCountField);
    const uint16_t optional_size = get16(head, file_header + kOptionalHeaderSizeField);
    const size_t optional = file_header + kFileHeaderSize;
    if (!fits(head, optional, optional_size) || optional_size < 2) return std::nullopt;
    const uint16_t magic = get16(head, optional);
    size_t directories = 0;
    if (magic == kPe32Magic) {
        directories = kPe32DirectoriesField;
    } else if (magic == kPe32PlusMagic) {
        directories = kPe32PlusDirectoriesField;
    } else {
        return std::nullopt;
    }
    PeSignature signature;
    signature.file_size = file_size;
    // The directory count sits just before the directories.
    if (optional_size >= directories && get32(head, optional + directories - 4) > kCertificateDirectory &&
        directories + (kCertificateDirectory + 1) * kDirectorySize <= optional_size) {
        const size_t at = optional + directories + kCertificateDirectory * kDirectorySize;
        signature.table_offset = get32(head, at);
        signature.table_size = get32(head, at + 4);
        signature.present = signature.table_size != 0;
    }
    signature.checksum_field = optional + kCheckSumField;
    signature.certificate_entry_field = optional + directories + kCertificateDirectory * kDirectorySize;
    const size_t table = optional + optional_size;
    if (!fits(head, table, uint64_t{section_count} * kSectionHeaderSize)) return std::nullopt;
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = table + i * kSectionHeaderSize;
        const uint32_t raw_size = get32(head, at + kSectionRawSizeField);
        const uint32_t raw_offset = get32(head, at + kSectionRawOffsetField);
        if (raw_size > 0) signature.sections_end = std::max(signature.sections_end, uint64_t{raw_offset} + raw_size);
    }
    return signature;
}

std::optional<std::string> signature_coverage_problem(const PeSignature& signature) {
    if (!signature.present) return std::string("it carries no signature");
    const uint64_t table_end = uint64_t{signature.table_offset} + signature.table_size;
    if (table_end > signature.file_size) {
        return "its certificate table (bytes " + std::to_string(signature.table_offset) + " to " +
               std::to_string(table_end) + ") runs past the end of the file (" + std::to_string(signature.file_size) +
               " bytes)";
    }
    if (signature.table_offset < signature.sections_end) {
        return "its certificate table starts at byte " + std::to_string(signature.table_offset) +
               ", inside the sections' data (which ends at byte " + std::to_string(signature.sections_end) +
               "): the signature does not cover all of the image";
    }
    if (table_end < signature.file_size) {
        const uint64_t after = signature.file_size - table_end;
        return std::to_string(after) + " byte" + (after == 1 ? "" : "s") +
               " after the certificate table are not covered by the signature";
    }
    return std::nullopt;
}

std::vector<CertificateEntry> read_certificate_entries(std::string_view bytes, const PeSignature& signature,
                                                       const std::string& what) {
    std::vector<CertificateEntry> entries;
    if (!signature.present) return entries;
    const uint64_t end = uint64_t{signature.table_offset} + signature.table_size;
    if (end > bytes.size()) throw ToolError(what + ": its certificate table runs past the end of the file");
    uint64_t at = signature.table_offset;
    while (at < end) {
        if (end - at < kCertificateHeaderSize) {
            throw ToolError(what + ": its certificate table ends inside a record header (byte " + std::to_string(at) +
                            ")");
        }
        CertificateEntry entry;
        entry.length = get32(bytes, at);
        entry.revision = get16(bytes, at + 4);
        entry.type = get16(bytes, at + 6);
        if (entry.length < kCertificateHeaderSize || entry.length > end - at) {
            throw ToolError(what + ": its certificate table holds a record of " + std::to_string(entry.length) +
                            " bytes at byte " + std::to_string(at) + ", which does not fit the table");
        }
        entries.push_back(entry);
        // Records follow each other at multiples of 8.
        at += (entry.length + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
    }
    return entries;
}

std::optional<uint64_t> first_change_besides_signing(std::string_view original, std::string_view signed_copy,
                                                     const PeSignature& original_fields, uint64_t table_offset) {
    auto in_field = [](uint64_t at, uint64_t field, uint64_t size) { return at >= field && at < field + size; };
    for (uint64_t at = 0; at < table_offset; ++at) {
        if (in_field(at, original_fields.checksum_field, 4) ||
            in_field(at, original_fields.certificate_entry_field, kDirectorySize)) {
            continue;
        }
        const char expected = at < original.size() ? original[at] : '\0';
        if (at >= signed_copy.size() || signed_copy[at] != expected) return at;
    }
    return std::nullopt;
}

std::string certificate_type_name(uint16_t type) {
    switch (type) {
        case 1: return "X.509 certificate";
        case 2: return "PKCS#7 signed data";
        default: return "type " + std::to_string(type);
    }
}

}  // namespace packer
