/*
 * Builds a bundle from the inside out: entry records and the end mark are joined into one stream,
 * the stream is compressed into a single frame, and wrap_frames puts the signature, padding and
 * trailer around it. These steps work on strings in memory, so a test can stop at a stage and
 * damage its result; attach_bundle alone touches a file.
 */
#include "tests/support/bundle_writer.h"

#include <windows.h>
#include <zstd.h>

#include "common/bundle_format.h"

namespace {

constexpr int kCompressionLevel = 3;

// Lowest byte first: 0x0102 written in 2 bytes gives 02 01. Bits above the given width are
// dropped.
void append_le(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string entry_record(const std::wstring& name, const std::string& content) {
    std::string record;
    for (wchar_t unit : name) append_le(record, static_cast<uint16_t>(unit), 2);
    append_le(record, 0, 2);
    append_le(record, content.size(), 8);
    return record + content;
}

std::string end_of_list() {
    return std::string(2, '\0');
}

std::string wrap_frames(const std::string& frames, bool with_tail) {
    std::string bundle(reinterpret_cast<const char*>(kBundleSignature), kBundleSignatureSize);
    bundle += frames;
    if (with_tail) {
        // The outer remainder keeps an aligned bundle from gaining a whole extra block: with an
        // alignment of 8, 13 bytes get 3 zeros and 16 get none.
        bundle.append((kBundleTrailerAlignment - bundle.size() % kBundleTrailerAlignment) % kBundleTrailerAlignment,
                      '\0');
        // The size is passed by value before the first byte is added, so the number stored is
        // where the trailer starts.
        append_le(bundle, bundle.size(), kBundleTrailerSize);
    }
    return bundle;
}

std::string make_raw_bundle(const std::string& stream) {
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    const size_t length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), kCompressionLevel);
    // An empty frame makes any test that uses it fail on its first read.
    frame.resize(ZSTD_isError(length) ? 0 : length);
    return wrap_frames(frame);
}

std::string make_bundle(const std::vector<BundleEntry>& entries, bool close_list) {
    std::string stream;
    for (const BundleEntry& entry : entries) stream += entry_record(entry.name, entry.content);
    if (close_list) stream += end_of_list();
    return make_raw_bundle(stream);
}

bool attach_bundle(const std::wstring& exe, const std::string& bundle) {
    HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
    if (update == nullptr) return false;
    const BOOL stored = UpdateResourceW(update, MAKEINTRESOURCEW(kBundleResourceType),
                                        MAKEINTRESOURCEW(kBundleResourceId), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                        const_cast<char*>(bundle.data()), static_cast<DWORD>(bundle.size()));
    // A failed store makes the second argument TRUE, which discards the update. Discarding can
    // itself succeed, so `stored` is still needed in the result.
    return EndUpdateResourceW(update, !stored) && stored;
}

std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // Adding 1 lets seed 0 start from state 1; a state of 0 would stay 0 through the shifts below.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}
