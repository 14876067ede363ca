/*
 * Folds the input word by word into four independent lanes, then folds the byte count and the
 * lanes into one number. Begin, update and end run in that order on one ContentHash, which carries
 * everything between calls.
 */
#include "common/content_hash.h"

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;  // odd: the multiplication is invertible
constexpr uint64_t kLaneSeeds[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                    0x082EFA98EC4E6C89ull};

// Shifting bytes in from the highest down gives the same value on any byte order and needs no
// alignment.
uint64_t load_le64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

uint64_t mix(uint64_t lane, uint64_t word) {
    lane = (lane ^ word) * kMultiplier;
    // Multiplication carries differences only upwards; the shift brings high bits back to the low
    // ones.
    return lane ^ (lane >> 31);
}

}  // namespace

void content_hash_begin(ContentHash& hash) {
    for (int i = 0; i < 4; ++i) hash.lane[i] = kLaneSeeds[i];
    hash.length = 0;
}

void content_hash_update(ContentHash& hash, const uint8_t* data, size_t size) {
    hash.length += size;
    size_t at = 0;
    // For 70 bytes this takes blocks at 0 and 32, leaving 6 for the tail.
    for (; at + kContentHashBlock <= size; at += kContentHashBlock) {
        for (int i = 0; i < 4; ++i) hash.lane[i] = mix(hash.lane[i], load_le64(data + at + 8 * i));
    }
    // The tail, padded with zeros; the length, mixed in at the end, tells a
    // zero byte of the data from padding.
    if (at < size) {
        uint8_t tail[kContentHashBlock] = {};
        for (size_t i = 0; at + i < size; ++i) tail[i] = data[at + i];
        for (int i = 0; i < 4; ++i) hash.lane[i] = mix(hash.lane[i], load_le64(tail + 8 * i));
    }
}

uint64_t content_hash_end(const ContentHash& hash) {
    uint64_t result = mix(kLaneSeeds[0], hash.length);
    // Chained, so the order of the lanes counts.
    for (int i = 0; i < 4; ++i) result = mix(result, hash.lane[i]);
    return mix(result, result >> 17);
}

uint64_t content_hash_of(const uint8_t* data, size_t size) {
    ContentHash hash;
    content_hash_begin(hash);
    content_hash_update(hash, data, size);
    return content_hash_end(hash);
}
