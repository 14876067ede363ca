/*
 * Decides whether a PE file's signature matches its bytes and computes the digest that this needs.
 * check_authenticode works in a fixed order: find the certificate table, check what it covers,
 * read the first PKCS#7 record, then hash the file with the algorithm that record names. A step
 * that fails after the table is found fills `problem` and ends the check, so later steps can rely
 * on earlier ones.
 */
#include "packer/pe/authenticode.h"

#include <algorithm>
#include <vector>

#include "common/pe_layout.h"
#include "packer/files/tool_error.h"
#include "packer/pe/signature.h"

namespace packer {

namespace {

constexpr uint16_t kPkcs7SignedData = 2;

}  // namespace

std::optional<std::string> authenticode_digest(std::string_view file, DigestKind kind) {
    const std::optional<PeSignature> fields = read_pe_signature(file, file.size());
    if (!fields) return std::nullopt;
    const uint64_t end = fields->present ? std::min<uint64_t>(fields->table_offset, file.size()) : file.size();
    const uint64_t checksum = fields->checksum_field;
    const uint64_t entry = fields->certificate_entry_field;
    // Keeps the hashed ranges in order, so the unsigned subtractions below cannot wrap. With the
    // checksum at 0xD8 and the directory entry at 0x128, the ranges are 0 to 0xD8, 0xDC to 0x128,
    // and 0x130 to `end`.
    if (checksum + 4 > entry || entry + kDirectorySize > end) return std::nullopt;
    Digest digest(kind);
    digest.add(file.substr(0, checksum));
    digest.add(file.substr(checksum + 4, entry - checksum - 4));
    digest.add(file.substr(entry + kDirectorySize, end - entry - kDirectorySize));
    return digest.finish();
}

AuthenticodeCheck check_authenticode(std::string_view file, const std::string& what) {
    AuthenticodeCheck check;
    const std::optional<PeSignature> fields = read_pe_signature(file, file.size());
    if (!fields || !fields->present) return check;
    check.present = true;
    if (std::optional<std::string> coverage = signature_coverage_problem(*fields)) {
        check.problem = *coverage;
        return check;
    }
    try {
        const std::vector<CertificateEntry> entries = read_certificate_entries(file, *fields, what);
        uint64_t at = fields->table_offset;
        for (const CertificateEntry& entry : entries) {
            if (entry.type == kPkcs7SignedData && !check.facts) {
                check.facts = read_signed_data(
                    file.substr(at + kCertificateHeaderSize, entry.length - kCertificateHeaderSize), what);
            }
            // `length` includes the record's header but not its padding: with 8-byte alignment, a
            // record of 1001 bytes moves `at` by 1008. Records of other types must advance it too,
            // or the next one would be read from the wrong place.
            at += (entry.length + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
        }
    } catch (const ToolError& error) {
        check.problem = error.what();
        return check;
    }
    if (!check.facts) {
        check.problem = "its certificate table holds no PKCS#7 signed data";
        return check;
    }
    const std::optional<DigestKind> kind = digest_kind_of_oid(check.facts->digest_algorithm);
    if (!kind) {
        check.problem = "its signature uses a digest this tool does not know (" + check.facts->digest_algorithm + ")";
        return check;
    }
    const std::optional<std::string> actual = authenticode_digest(file, *kind);
    if (!actual || *actual != check.facts->file_digest) {
        check.problem = "its signature was made for other bytes: the file changed after it was signed";
    }
    return check;
}

}  // namespace packer
