/*
 * Pulls the signer's name, the presence of a time stamp and the covered file digest out of a DER
 * signature, with one implementation of read_signed_data on CryptoAPI and one on OpenSSL. Both
 * take the same path: parse the message, take its first signer, find that signer's certificate
 * among those the message carries, look through the unsigned attributes, then decode the inner
 * content for its digest. A missing piece ends in refuse(), which throws, so a caller gets the
 * facts or an exception; a missing time stamp merely leaves its flag false. The digest is only
 * reported here, not compared with any file.
 */
#include "packer/files/signed_data.h"

#include <algorithm>
#include <memory>

#include "packer/files/tool_error.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#else
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#endif

namespace packer {

namespace {

// Unsigned attributes that carry a time stamp: the classic countersignature
// and the RFC 3161 token Authenticode puts beside it.
constexpr char kCounterSignatureOid[] = "1.2.840.113549.1.9.6";
constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";

// Builds messages such as "setup.exe: its signature cannot be read: it names no signer". Since it
// does not return, the readers use a pointer right after the check that calls it.
[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    throw ToolError(what + ": its signature cannot be read: " + why);
}

}  // namespace

#ifdef _WIN32

namespace {

struct MessageCloser {
    void operator()(void* message) const { CryptMsgClose(message); }
};
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};

// Asks twice, first for the size and then for the bytes, and gives an empty string when either
// call fails, which callers treat as "not there". For structured parameters the result holds
// pointers into its own buffer, so the string must stay alive and unchanged as long as the
// structure cast from it is in use.
std::string message_param(HCRYPTMSG message, DWORD type, DWORD index) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, type, index, nullptr, &size)) return {};
    std::string out(size, '\0');
    if (!CryptMsgGetParam(message, type, index, out.data(), &size)) return {};
    out.resize(size);
    return out;
}

// The empty case returns early because WideCharToMultiByte treats a length of zero as an error.
// Lengths are passed explicitly, so no terminating null is counted or written.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

SignedDataFacts read_signed_data(std::string_view der, const std::string& what) {
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // A message type of 0 lets the library take the type from the message's own header. The owners
    // declared from here on are destroyed in reverse order: certificate, then store, then message.
    std::unique_ptr<void, MessageCloser> message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // TRUE marks this as the final piece: the whole message is handed over in one update.
    if (!message || !CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(der.data()),
                                    static_cast<DWORD>(der.size()), TRUE)) {
        refuse(what, "it is not PKCS#7 signed data");
    }
    DWORD signers = 0;
    DWORD size = sizeof signers;
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers == 0) {
        refuse(what, "it names no signer");
    }
    SignedDataFacts facts;
    // Only the signer at index 0 is read, here and for the attributes below. The CERT_INFO that
    // comes back identifies the certificate by issuer and serial number, which is what the store
    // lookup matches on.
    const std::string signer_info = message_param(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0);
    if (signer_info.empty()) refuse(what, "it names no signing certificate");
    // The store is a view of the certificates inside the message, so a signing certificate that is
    // installed on the machine but not carried in the signature is not found.
    std::unique_ptr<void, StoreCloser> store(
        CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(
        store ? CertGetSubjectCertificateFromStore(store.get(), kEncoding,
                                                   reinterpret_cast<CERT_INFO*>(const_cast<char*>(signer_info.data())))
              : nullptr);
    if (!certificate) refuse(what, "it does not carry its signing certificate");
    CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG |
                        CERT_NAME_STR_COMMA_FLAG;
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, subject, flags, nullptr, 0);
    std::wstring name(length, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, subject, flags, name.data(), length);
    // The length CertNameToStrW reports includes the terminating null, so "CN=A" comes back as 5
    // and is cut to 4 here.
    name.resize(length > 0 ? length - 1 : 0);
    // RFC 2253 order and spelling, as OpenSSL writes it: no space after the commas.
    std::wstring compact;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == L' ' && i > 0 && name[i - 1] == L',') continue;
        compact += name[i];
    }
    facts.signer_subject = narrow(compact);

    // Without unsigned attributes the parameter cannot be fetched and the string is empty, which
    // means no time stamp rather than an error.
    const std::string attributes = message_param(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0);
    if (!attributes.empty()) {
        const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.data());
        for (DWORD i = 0; i < list->cAttr; ++i) {
            const std::string oid = list->rgAttr[i].pszObjId;
            if (oid == kCounterSignatureOid || oid == kRfc3161TimeStampOid) facts.timestamped = true;
        }
    }

    // Decoding with no output buffer only measures, and it also shows whether the content is the
    // indirect data structure at all; the second call then fills a buffer of that size.
    const std::string content = message_param(message.get(), CMSG_CONTENT_PARAM, 0);
    DWORD decoded_size = 0;
    if (content.empty() ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, SPC_INDIRECT_DATA_CONTENT_STRUCT,
                             reinterpret_cast<const BYTE*>(content.data()), static_cast<DWORD>(content.size()),
                             0, nullptr, nullptr, &decoded_size)) {
        refuse(what, "it carries no file digest");
    }
    std::string decoded(decoded_size, '\0');
    CryptDecodeObjectEx(X509_ASN_ENCODING, SPC_INDIRECT_DATA_CONTENT_STRUCT,
                        reinterpret_cast<const BYTE*>(content.data()), static_cast<DWORD>(content.size()), 0,
                        nullptr, decoded.data(), &decoded_size);
    const auto* indirect = reinterpret_cast<const SPC_INDIRECT_DATA_CONTENT*>(decoded.data());
    facts.digest_algorithm = indirect->DigestAlgorithm.pszObjId ? indirect->DigestAlgorithm.pszObjId : "";
    // Copied out, because pbData points into `decoded`, which goes away on return.
    facts.file_digest.assign(reinterpret_cast<const char*>(indirect->Digest.pbData), indirect->Digest.cbData);
    return facts;
}

#else

namespace {

struct Pkcs7Freer {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct BioFreer {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestInfoFreer {
    void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};

// The final 1 asks for the dotted form even when the library knows a name for the object, so the
// text can be compared with the constants above. OBJ_obj2txt returns the full length needed, not
// what it wrote: 200 would be limited to the 127 characters that fit.
std::string oid_text(const ASN1_OBJECT* object) {
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return length > 0 ? std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1))
                      : std::string();
}

std::string subject_text(X509_NAME* name) {
    std::unique_ptr<BIO, BioFreer> bio(BIO_new(BIO_s_mem()));
    // RFC 2253, with UTF-8 left as it is rather than escaped.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // `data` points into the memory BIO and has no terminating null to rely on, so the text is
    // copied by length before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// The DigestInfo of SpcIndirectDataContent ::= SEQUENCE { data
// SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }.
bool read_file_digest(const ASN1_TYPE* content, SignedDataFacts& facts) {
    // For a sequence, the ASN1_TYPE holds the complete encoding, header included, so `at` starts
    // on the outer header.
    if (!content || content->type != V_ASN1_SEQUENCE) return false;
    const unsigned char* at = content->value.sequence->data;
    const long total = content->value.sequence->length;
    const unsigned char* end = at + total;
    long length = 0;
    int tag = 0;
    int klass = 0;
    // ASN1_get_object moves `at` past a header and sets 0x80 in its result on an error. The outer
    // sequence is entered, so only its header is passed; the data element is stepped over with its
    // contents. With 30 xx 30 02 05 00 30 ..., `at` goes from 0 to 2, then to 4 with a length of
    // 2, then to 6, where the DigestInfo begins.
    if (ASN1_get_object(&at, &length, &tag, &klass, total) & 0x80) return false;  // the outer sequence
    if (ASN1_get_object(&at, &length, &tag, &klass, end - at) & 0x80) return false;  // the data, skipped
    at += length;
    // X509_SIG has the same shape as a DigestInfo, an algorithm identifier followed by an octet
    // string, so its parser serves here.
    std::unique_ptr<X509_SIG, DigestInfoFreer> info(d2i_X509_SIG(nullptr, &at, end - at));
    if (!info) return false;
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    // The get0 calls lend pointers owned by `info`; the facts take copies of what they point to.
    X509_SIG_get0(info.get(), &algorithm, &digest);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    facts.digest_algorithm = oid_text(object);
    facts.file_digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                             static_cast<size_t>(ASN1_STRING_length(digest)));
    return true;
}

}  // namespace

SignedDataFacts read_signed_data(std::string_view der, const std::string& what) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    // The parser advances the pointer it is given, hence the separate `at`.
    std::unique_ptr<PKCS7, Pkcs7Freer> p7(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())));
    // The content is optional in the encoding, so a message can bear the signed-data type and
    // still have no body; d.sign is tested before it is used.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) refuse(what, "it is not PKCS#7 signed data");
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) == 0) refuse(what, "it names no signer");
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // The certificate found is borrowed from p7 and must not be freed here.
    X509* certificate = p7->d.sign->cert && signer->issuer_and_serial
                            ? X509_find_by_issuer_and_serial(p7->d.sign->cert, signer->issuer_and_serial->issuer,
                                                             signer->issuer_and_serial->serial)
                            : nullptr;
    if (!certificate) refuse(what, "it does not carry its signing certificate");
    SignedDataFacts facts;
    facts.signer_subject = subject_text(X509_get_subject_name(certificate));
    // With no unsigned attributes the stack is null and its count is -1, so the loop does not run.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
        const std::string oid = oid_text(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(signer->unauth_attr, i)));
        if (oid == kCounterSignatureOid || oid == kRfc3161TimeStampOid) facts.timestamped = true;
    }
    const PKCS7* inner = p7->d.sign->contents;
    if (!inner || PKCS7_type_is_data(inner) || !read_file_digest(inner->d.other, facts)) {
        refuse(what, "it carries no file digest");
    }
    return facts;
}

#endif

}  // namespace packer
