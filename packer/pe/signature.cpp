/*
 * Turns a PE file's headers into a PeSignature, from which the other functions work instead of
 * reading headers themselves. read_pe_signature therefore comes first: signature_coverage_problem
 * needs only its result, while read_certificate_entries also needs the bytes of the whole file.
 * first_change_besides_signing takes the record of the unsigned file, and uses it for the places
 * of the two header fields it ignores. A gap in coverage is returned as text; a malformed table is
 * thrown as a ToolError.
 */
#include "packer/pe/signature.h"

#include <algorithm>

#include "packer/files/tool_error.h"
#include "packer/pe/little_endian.h"
#include "packer/pe/pe_headers.h"
#include "common/pe_layout.h"

namespace packer {

std::optional<PeSignature> read_pe_signature(std::string_view head, uint64_t file_size) {
    const std::optional<PeHeaders> headers = read_pe_headers(head);
    if (!headers) return std::nullopt;
    PeSignature signature;
    signature.file_size = file_size;
    // An image may declare too few directories to have this entry; `present` then stays false and
    // the table fields stay zero.
    if (headers->directories.size() > kCertificateDirectory) {
        signature.table_offset = headers->directories[kCertificateDirectory].rva;
        signature.table_size = headers->directories[kCertificateDirectory].size;
        signature.present = signature.table_size != 0;
    }
    signature.checksum_field = headers->optional_offset + kCheckSumField;
    signature.certificate_entry_field = headers->directories_offset + kCertificateDirectory * kDirectorySize;
    for (const PeSection& section : headers->sections) {
        // A section without raw data has no meaningful file offset. Taking the maximum makes the
        // order of the section table irrelevant, and the sum is widened to 64 bits so that it
        // cannot wrap.
        if (section.raw_size > 0) {
            signature.sections_end = std::max(signature.sections_end, uint64_t{section.raw_offset} + section.raw_size);
        }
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
    // The first check has already returned for a table_end beyond the file, so the subtraction
    // cannot wrap. A table at 1000 of 200 bytes in a file of 1208 leaves 8 bytes uncovered.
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
    // Rounding the last record up to 8 may carry `at` past `end`, which simply stops the loop, so
    // a last record without padding is accepted.
    while (at < end) {
        if (end - at < kCertificateHeaderSize) {
            throw ToolError(what + ": its certificate table ends inside a record header (byte " + std::to_string(at) +
                            ")");
        }
        CertificateEntry entry;
        entry.length = get32(bytes, at);
        entry.revision = get16(bytes, at + 4);
        entry.type = get16(bytes, at + 6);
        // The length counts the header too. Without the lower bound a length of 0 would leave `at`
        // in place and the loop would never end.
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
        // Beyond the end of `original` only zero padding is expected: with 1003 bytes and a table
        // at 1008, bytes 1003 to 1007 must be zero. A copy that ends too early differs at its own
        // length.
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
