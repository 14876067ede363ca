/*
 * Computes digests through one of two system back ends chosen at compile time, both behind the
 * same Digest class. The constructor sets up the hash in State, add feeds it any number of times,
 * and finish is called once for the raw bytes. sha256_hex runs that whole sequence for a single
 * buffer and passes the result to hex_text.
 */
#include "packer/files/digest.h"

#include "packer/files/tool_error.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace packer {

// The match is on the exact dotted text, so an unlisted identifier gives nullopt and the caller
// decides what that means.
std::optional<DigestKind> digest_kind_of_oid(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return DigestKind::Sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestKind::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestKind::Sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestKind::Sha512;
    return std::nullopt;
}

#ifdef _WIN32

// Owns both handles. If the Digest constructor throws halfway, state_ is still destroyed, so each
// handle is checked for null; the hash goes before the provider it was created from.
struct Digest::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
    const wchar_t* name = kind == DigestKind::Sha1     ? BCRYPT_SHA1_ALGORITHM
                          : kind == DigestKind::Sha256 ? BCRYPT_SHA256_ALGORITHM
                          : kind == DigestKind::Sha384 ? BCRYPT_SHA384_ALGORITHM
                                                       : BCRYPT_SHA512_ALGORITHM;
    // A negative status means failure. The || stops at the first one, so no hash is created on a
    // provider that did not open.
    if (BCryptOpenAlgorithmProvider(&state_->algorithm, name, nullptr, 0) < 0 ||
        BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
        throw ToolError("the system's cryptographic library refused a digest");
    }
}

void Digest::add(std::string_view bytes) {
    // BCryptHashData takes a 32-bit length.
    constexpr size_t kPiece = 1u << 30;
    // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB, since substr shortens the last one; an empty
    // view makes no call.
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string_view piece = bytes.substr(at, kPiece);
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                       static_cast<ULONG>(piece.size()), 0);
    }
}

std::string Digest::finish() {
    DWORD length = 0;
    ULONG got = 0;
    // The length comes from the hash itself, 32 for SHA-256, because BCryptFinishHash wants a
    // buffer of exactly that size.
    BCryptGetProperty(state_->hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
    std::string out(length, '\0');
    if (BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(out.data()), length, 0) < 0) {
        throw ToolError("the system's cryptographic library could not finish a digest");
    }
    return out;
}

#else

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    // EVP_MD_CTX_free accepts null, which covers a context that could not be allocated.
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
    const EVP_MD* md = kind == DigestKind::Sha1     ? EVP_sha1()
                       : kind == DigestKind::Sha256 ? EVP_sha256()
                       : kind == DigestKind::Sha384 ? EVP_sha384()
                                                    : EVP_sha512();
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, md, nullptr) != 1) {
        throw ToolError("the system's cryptographic library refused a digest");
    }
}

void Digest::add(std::string_view bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Digest::finish() {
    // Room for the largest digest OpenSSL has; `length` receives the size actually produced.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, out, &length) != 1) {
        throw ToolError("the system's cryptographic library could not finish a digest");
    }
    // The length is passed explicitly because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(out), length);
}

#endif

// Defined here because unique_ptr can only delete State where its full definition is visible.
Digest::~Digest() = default;

std::string hex_text(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // High half first, so 0xA7 becomes "a7". Without the unsigned cast, a byte above 0x7F
        // could be negative and index outside kDigits.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Digest digest(DigestKind::Sha256);
    digest.add(bytes);
    return hex_text(digest.finish());
}

}  // namespace packer
