// What an Authenticode signature says, read by the system's cryptographic
// library: OpenSSL's PKCS#7 reader on a Unix build machine, CryptoAPI's
// message functions (crypt32) on Windows. Only reading: whether the
// certificate chain is trusted is for the platform's own tools to judge.
#pragma once

#include <string>
#include <string_view>

namespace packer {

struct SignedDataFacts {
    // The signing certificate's subject, most significant part last
    // ("CN=Example Ltd,O=Example Ltd,C=DE").
    std::string signer_subject;
    // A countersignature of a time-stamp authority (the classic one or an
    // RFC 3161 token) among the signer's unsigned attributes.
    bool timestamped = false;
    // The file digest the signature covers (SpcIndirectDataContent's
    // DigestInfo): its algorithm as a dotted identifier, and its bytes.
    std::string digest_algorithm;
    std::string file_digest;
};

// Reads `der`, the PKCS#7 SignedData of a certificate record (type 2).
// Throws a ToolError naming `what` and saying what cannot be read: not
// PKCS#7 signed data, no signer, no signing certificate, no file digest.
SignedDataFacts read_signed_data(std::string_view der, const std::string& what);

}  // namespace packer
