/*
 * Builds a manifest in one growing heap buffer, and reads one back only after checking it whole.
 * Writing runs from manifest_begin through manifest_add for each file to manifest_finish, with
 * manifest_release at the end; a failure sticks in the writer, so the result of manifest_finish
 * covers the earlier steps too. The reader borrows the caller's bytes, which must stay alive and
 * unchanged while manifest_next walks them, because it relies on the bounds manifest_open checked.
 */
#include "common/store_manifest.h"

#include <stdlib.h>

#include "common/content_hash.h"
#include "common/entry_name_rule.h"

namespace {

constexpr uint8_t kMagic[8] = {'Q', 'V', 'W', 'A', 'R', 'M', '0', '1'};
constexpr size_t kHeaderSize = 12;
constexpr size_t kHashSize = 8;
constexpr size_t kLongestName = 1023;  // as a bundle's entry names

// Makes room for `more` bytes, which put relies on because it checks no bounds itself. The
// capacity doubles: with 4090 of 4096 bytes used and 30 more wanted, it becomes 8192.
bool reserve(ManifestWriter& writer, size_t more) {
    if (writer.failed) return false;
    if (writer.size + more <= writer.capacity) return true;
    size_t capacity = writer.capacity ? writer.capacity : 4096;
    while (capacity < writer.size + more) capacity *= 2;
    // On failure realloc leaves the old block allocated, so writer.bytes keeps it for
    // manifest_release to free.
    uint8_t* grown = static_cast<uint8_t*>(realloc(writer.bytes, capacity));
    if (grown == nullptr) {
        writer.failed = true;
        return false;
    }
    writer.bytes = grown;
    writer.capacity = capacity;
    return true;
}

void put(ManifestWriter& writer, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) writer.bytes[writer.size++] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const uint8_t* at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

}  // namespace

void manifest_begin(ManifestWriter& writer) {
    writer = {};
    if (!reserve(writer, kHeaderSize)) return;
    for (uint8_t byte : kMagic) writer.bytes[writer.size++] = byte;
    put(writer, 0, 4);
}

void manifest_add(ManifestWriter& writer, const wchar_t* name, uint64_t size, uint64_t hash, uint64_t write_time) {
    size_t length = 0;
    while (name[length] != L'\0') ++length;
    if (length > kLongestName) {
        writer.failed = true;
        return;
    }
    // The whole record is reserved at once, so none is left half written: a name of three units
    // takes 2 + 6 + 24 = 32 bytes.
    if (!reserve(writer, 2 + 2 * length + 24)) return;
    put(writer, length, 2);
    for (size_t i = 0; i < length; ++i) put(writer, static_cast<uint16_t>(name[i]), 2);
    put(writer, size, 8);
    put(writer, hash, 8);
    put(writer, write_time, 8);
    ++writer.count;
}

bool manifest_finish(ManifestWriter& writer) {
    if (!reserve(writer, kHashSize)) return false;
    // The count replaces the zero that manifest_begin put at offset 8, and must do so before the
    // hash is taken, which covers it.
    for (size_t i = 0; i < 4; ++i) writer.bytes[8 + i] = static_cast<uint8_t>(writer.count >> (8 * i));
    put(writer, content_hash_of(writer.bytes, writer.size), 8);
    return true;
}

void manifest_release(ManifestWriter& writer) {
    free(writer.bytes);
    writer = {};
}

bool manifest_open(ManifestReader& reader, const uint8_t* bytes, size_t size) {
    reader = {};
    if (size < kHeaderSize + kHashSize) return false;
    for (size_t i = 0; i < sizeof kMagic; ++i) {
        if (bytes[i] != kMagic[i]) return false;
    }
    const size_t body = size - kHashSize;
    if (content_hash_of(bytes, body) != get(bytes + body, kHashSize)) return false;
    const uint32_t count = static_cast<uint32_t>(get(bytes + 8, 4));
    // Every record in bounds, every name one the unpacking would accept.
    size_t at = kHeaderSize;
    wchar_t name[kLongestName + 1];
    for (uint32_t i = 0; i < count; ++i) {
        if (body - at < 2) return false;
        const size_t length = static_cast<size_t>(get(bytes + at, 2));
        // The check above keeps body - at - 2 from wrapping; a length of 3 then needs 30 more
        // bytes.
        if (length == 0 || length > kLongestName || body - at - 2 < 2 * length + 24) return false;
        for (size_t c = 0; c < length; ++c) name[c] = static_cast<wchar_t>(get(bytes + at + 2 + 2 * c, 2));
        name[length] = L'\0';
        if (!entry_name_stays_inside(name)) return false;
        at += 2 + 2 * length + 24;
    }
    if (at != body) return false;
    reader = {bytes, body, kHeaderSize, count};
    return true;
}

bool manifest_next(ManifestReader& reader, wchar_t* name, size_t capacity, ManifestEntry& entry) {
    if (reader.remaining == 0) return false;
    const size_t length = static_cast<size_t>(get(reader.bytes + reader.at, 2));
    // A name that does not fit also gives false, but leaves the reader where it was, with
    // `remaining` still above zero.
    if (length + 1 > capacity) return false;
    const uint8_t* at = reader.bytes + reader.at + 2;
    for (size_t c = 0; c < length; ++c) name[c] = static_cast<wchar_t>(get(at + 2 * c, 2));
    name[length] = L'\0';
    at += 2 * length;
    entry = {get(at, 8), get(at + 8, 8), get(at + 16, 8)};
    reader.at += 2 + 2 * length + 24;
    --reader.remaining;
    return true;
}
