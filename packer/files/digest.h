// Message digests from the system's cryptographic library: OpenSSL on a
// Unix build machine, the Windows CNG (BCrypt) on Windows. Fed in pieces, so
// a file of any size is hashed without holding it whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace packer {

enum class DigestKind { Sha1, Sha256, Sha384, Sha512 };

// The algorithm named by a dotted object identifier ("2.16.840.1.101.3.4.2.1"
// is SHA-256); nothing for one the tool does not know.
std::optional<DigestKind> digest_kind_of_oid(std::string_view oid);

// A digest fed piece by piece. Throws a ToolError when the system's library
// refuses the algorithm.
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(std::string_view bytes);
    // The digest's bytes; the object is spent afterwards.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex of `bytes`.
std::string hex_text(std::string_view bytes);

// The SHA-256 of `bytes`, as lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace packer
