/*
 * Builds a bundle in memory, stores it in an executable's resources and reads files back as raw
 * bytes. Entries are serialized one after another, compressed as a single frame, then wrapped with
 * a marker, padding and a size. An empty string is the failure result of both building and
 * reading.
 */
#include "tests/e2e/bundle_maker.h"

#include <windows.h>
#include <zstd.h>

#include <stdint.h>

namespace {

constexpr WORD kBundleResourceId = 27;
constexpr int kCompressionLevel = 3;

// Least significant byte first: 258 becomes 02 01 and six zero bytes.
void put_u64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes each UTF-16 unit low byte first, then a zero unit as terminator.
void put_name(std::string& out, const std::wstring& name) {
    for (wchar_t unit : name) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
    out.append(2, '\0');
}

}  // namespace

std::string make_bundle(const std::vector<BundleEntry>& entries) {
    std::string records;
    for (const auto& entry : entries) {
        put_name(records, entry.name);
        put_u64(records, entry.bytes.size());
        records += entry.bytes;
    }
    // Equals an empty name's terminator, so a real entry needs a nonempty name.
    records.append(2, '\0');  // end of list

    // Sized for the worst case, then cut to the length actually produced.
    std::string frame(ZSTD_compressBound(records.size()), '\0');
    const size_t frame_size = ZSTD_compress(frame.data(), frame.size(), records.data(), records.size(),
                                            kCompressionLevel);
    if (ZSTD_isError(frame_size)) return {};
    frame.resize(frame_size);

    std::string bundle = "KAY" + frame;
    while (bundle.size() % 8 != 0) bundle.push_back('\0');
    // The size is taken before the trailer is appended and so excludes it: a 50-byte frame gives
    // 53 bytes, padded to 56; 56 is recorded and the bundle ends at 64.
    put_u64(bundle, bundle.size());
    return bundle;
}

bool attach_bundle(const std::wstring& exe, const std::string& bundle) {
    HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
    if (update == nullptr) return false;
    const BOOL stored = UpdateResourceW(update, MAKEINTRESOURCEW(10) /* RT_RCDATA */,
                                        MAKEINTRESOURCEW(kBundleResourceId),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                        const_cast<char*>(bundle.data()), static_cast<DWORD>(bundle.size()));
    // The second argument means discard, so a failed store leaves the executable unchanged, and
    // the update handle is closed either way.
    return EndUpdateResourceW(update, !stored) && stored;
}

std::string read_whole_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}
