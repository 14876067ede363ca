// The platform-free parts of the warm-start store: the content hash that
// names a bundle and checks a file, and the manifest that lists the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/content_hash.h"
#include "common/store_manifest.h"

namespace {

// Fills a string with repeatable pseudo-random bytes: the same size and seed give the same content
// on each run. The arithmetic is unsigned, so it wraps instead of overflowing.
std::string bytes_of(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after very short
        // cycles.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Hashes through the incremental calls, in pieces of `chunk` bytes with a shorter last one if
// needed. `chunk` must not be 0, or the loop would never advance.
uint64_t hash_in_chunks(const std::string& bytes, size_t chunk) {
    ContentHash hash;
    content_hash_begin(hash);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t size = std::min(chunk, bytes.size() - at);
        content_hash_update(hash, reinterpret_cast<const uint8_t*>(bytes.data()) + at, size);
    }
    // Empty input never enters the loop, so this exercises an update with a null pointer and no
    // bytes.
    if (bytes.empty()) content_hash_update(hash, nullptr, 0);
    return content_hash_end(hash);
}

// Compares the incremental hash with the one-call hash. Only the last piece may be shorter than
// the chunk: 32769 bytes in chunks of 64 make 512 full pieces and one of a single byte.
TEST(ContentHash, SameForAnyChunkingOfWholeBlocks) {
    for (size_t size : {0, 1, 31, 32, 33, 32768, 32769, 100000}) {
        SCOPED_TRACE(size);
        const std::string bytes = bytes_of(size, 3);
        const uint64_t whole = content_hash_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(hash_in_chunks(bytes, 32768), whole);
        EXPECT_EQ(hash_in_chunks(bytes, 64), whole);
    }
}

TEST(ContentHash, EveryByteAndTheLengthCount) {
    const std::string bytes = bytes_of(1000, 5);
    const uint64_t original = content_hash_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The first and last byte, both sides of offset 32, and two positions in between.
    for (size_t at : {0, 7, 31, 32, 500, 999}) {
        for (uint8_t flip : {0x01, 0x80}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            EXPECT_NE(content_hash_of(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()), original)
                << at;
        }
    }
    // Trailing zeros are not padding.
    const std::string zeros(5, '\0');
    // Both calls read the same zeros, so only the length, 4 against 5, can make the hashes differ.
    EXPECT_NE(content_hash_of(reinterpret_cast<const uint8_t*>(zeros.data()), 4),
              content_hash_of(reinterpret_cast<const uint8_t*>(zeros.data()), 5));
}

// Two entries, the second with zero size and hash and the largest write time, so both ends of the
// ranges are stored.
std::vector<uint8_t> sample_manifest() {
    ManifestWriter writer;
    manifest_begin(writer);
    manifest_add(writer, L"main.dll", 7446, 0x1122334455667788ull, 1234);
    manifest_add(writer, L"data\\deeper\\large.bin", 0, 0, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE(manifest_finish(writer));
    // Copied out before the release, so the result doesn't depend on the writer's buffer.
    std::vector<uint8_t> bytes(writer.bytes, writer.bytes + writer.size);
    manifest_release(writer);
    return bytes;
}

TEST(StoreManifest, ReadsBackWhatWasWritten) {
    const std::vector<uint8_t> bytes = sample_manifest();
    ManifestReader reader;
    ASSERT_TRUE(manifest_open(reader, bytes.data(), bytes.size()));
    wchar_t name[1024];
    ManifestEntry entry;
    ASSERT_TRUE(manifest_next(reader, name, 1024, entry));
    EXPECT_EQ(std::wstring(name), L"main.dll");
    EXPECT_EQ(entry.size, 7446u);
    EXPECT_EQ(entry.hash, 0x1122334455667788ull);
    EXPECT_EQ(entry.write_time, 1234u);
    ASSERT_TRUE(manifest_next(reader, name, 1024, entry));
    EXPECT_EQ(std::wstring(name), L"data\\deeper\\large.bin");
    EXPECT_EQ(entry.write_time, 0xFFFFFFFFFFFFFFFFull);
    // Entries come back in the order they were added, and a further call reports the end by
    // returning false.
    EXPECT_FALSE(manifest_next(reader, name, 1024, entry));
}

TEST(StoreManifest, RefusesEveryDamage) {
    const std::vector<uint8_t> good = sample_manifest();
    ManifestReader reader;
    // Any byte changed (the hash at the end covers the rest), cut short, or
    // longer.
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<uint8_t> changed = good;
        // XOR with a nonzero value always changes the byte, whatever it held.
        changed[at] ^= 0x04;
        EXPECT_FALSE(manifest_open(reader, changed.data(), changed.size())) << at;
    }
    for (size_t size : {size_t{0}, size_t{11}, good.size() - 1}) {
        EXPECT_FALSE(manifest_open(reader, good.data(), size)) << size;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(manifest_open(reader, longer.data(), longer.size()));

    // A name that would lead out of the run folder, with a matching hash.
    ManifestWriter writer;
    manifest_begin(writer);
    manifest_add(writer, L"..\\outside.dll", 1, 2, 3);
    // Finishing succeeds even with this name, so it is the reader that has to refuse it.
    ASSERT_TRUE(manifest_finish(writer));
    // Must run before the release, as it reads the writer's own buffer.
    EXPECT_FALSE(manifest_open(reader, writer.bytes, writer.size));
    manifest_release(writer);
}

}  // namespace
