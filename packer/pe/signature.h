// What a Windows executable or library says about its Authenticode
// signature: whether it carries a certificate table, where, and whether the
// signature can cover the whole file. Only structure and coverage are
// looked at; whether the certificate is trusted, and whether the digest in
// it matches, is for the platform's own tools to judge. Platform-free, so
// every build machine reports the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

// The certificate table of a PE file, as its headers describe it.
struct PeSignature {
    bool present = false;          // the certificate directory entry is set
    uint32_t table_offset = 0;     // a file offset, not an address
    uint32_t table_size = 0;
    uint64_t sections_end = 0;     // the end of the last section's raw data
    uint64_t file_size = 0;
    // File offsets of the header fields that signing changes.
    uint64_t checksum_field = 0;
    uint64_t certificate_entry_field = 0;
};

// Enough of a file's start to read its headers and section table.
constexpr size_t kPeHeadBytes = 64 * 1024;

// Reads the certificate directory of the PE file (32- or 64-bit) whose first
// bytes are `head` (the whole file, or at least its headers) and whose full
// length is `file_size`. Nothing when `head` is not the start of a PE file.
std::optional<PeSignature> read_pe_signature(std::string_view head, uint64_t file_size);

// Why the signature of `signature` cannot cover the whole file, or nothing
// when it can: bytes after the certificate table (no signature covers
// them), a table that starts inside the sections' data (those bytes would be
// left out of the digest), a table that runs past the end of the file.
std::optional<std::string> signature_coverage_problem(const PeSignature& signature);

// What a signer does to an image: it sets the checksum and the certificate
// directory entry, pads the file to a multiple of 8 and appends the
// certificate table at `table_offset`. The first byte before the table at
// which `signed_copy` differs from `original` in anything else (the padding
// must be zeros), or nothing when it is `original` signed. `original_fields`
// is read_pe_signature of `original`.
std::optional<uint64_t> first_change_besides_signing(std::string_view original, std::string_view signed_copy,
                                                     const PeSignature& original_fields, uint64_t table_offset);

// One entry of the certificate table.
struct CertificateEntry {
    uint32_t length = 0;
    uint16_t revision = 0;
    uint16_t type = 0;  // 2: PKCS#7 signed data, the Authenticode form
};

// The entries of the certificate table in `bytes` (the whole file). Throws
// a ToolError naming `what` when the table's records do not fit it.
std::vector<CertificateEntry> read_certificate_entries(std::string_view bytes, const PeSignature& signature,
                                                       const std::string& what);

// A readable name of a certificate entry's type.
std::string certificate_type_name(uint16_t type);

}  // namespace packer
