// The manifest of a warm-start store: which files the store holds, with the
// size, content hash and last-write time of each, and a hash of the manifest
// itself. Written last, so a store folder without a sound manifest is never
// taken for a complete one. Free of windows.h.
//
//   8 bytes   "QVWARM01"
//   4 bytes   the number of files, little-endian
//   per file  name length in UTF-16 code units (2 bytes), the name, the size,
//             the content hash and the last-write time (8 bytes each)
//   8 bytes   the content hash of everything before it
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Grown on the heap as files are added; `failed` once memory ran out.
struct ManifestWriter {
    uint8_t* bytes;
    size_t size;
    size_t capacity;
    uint32_t count;
    bool failed;
};

void manifest_begin(ManifestWriter& writer);
void manifest_add(ManifestWriter& writer, const wchar_t* name, uint64_t size, uint64_t hash, uint64_t write_time);
// Fills in the count and appends the hash; false when memory ran out on the way.
bool manifest_finish(ManifestWriter& writer);
void manifest_release(ManifestWriter& writer);

struct ManifestEntry {
    uint64_t size;
    uint64_t hash;
    uint64_t write_time;
};

struct ManifestReader {
    const uint8_t* bytes;
    size_t size;
    size_t at;
    uint32_t remaining;
};

// Checks the whole manifest first: its header, every record's bounds, every
// name (entry_name_stays_inside), nothing left over, and its own hash. False
// when anything is wrong; then nothing may be read from it.
bool manifest_open(ManifestReader& reader, const uint8_t* bytes, size_t size);
// The next file's name (into `name`, `capacity` code units with the
// terminator, which manifest_open made sure suffices for 1024) and values;
// false after the last.
bool manifest_next(ManifestReader& reader, wchar_t* name, size_t capacity, ManifestEntry& entry);
