// Whether a PE file's Authenticode signature is one that holds for this
// file: a certificate table covering the whole file, a PKCS#7 record the
// system's library reads (signer, time stamp), and the file digest it
// states equal to the digest of the file's bytes as Authenticode takes
// them. Whether the certificate is trusted is not judged here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "packer/files/digest.h"
#include "packer/files/signed_data.h"

namespace packer {

struct AuthenticodeCheck {
    bool present = false;                  // the file carries a certificate table
    std::optional<SignedDataFacts> facts;  // what its first PKCS#7 record says, when it can be read
    // Why the signature does not hold for the file (damaged, not covering
    // it, a digest of other bytes); empty when it holds or there is none.
    std::string problem;

    bool holds() const { return present && facts && problem.empty(); }
};

// Checks the signature of `file` (the whole file). `what` names it in the
// problem text. Never throws for damaged input: that is the problem.
AuthenticodeCheck check_authenticode(std::string_view file, const std::string& what);

// The bytes Authenticode hashes for `file`: all of it before the
// certificate table (the whole file when unsigned), less the checksum field
// and the certificate directory entry. Nothing when `file` is no PE file.
std::optional<std::string> authenticode_digest(std::string_view file, DigestKind kind);

}  // namespace packer
