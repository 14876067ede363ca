// A 64-bit hash over bytes, the same in the launcher and the packing tool.
// It names a bundle (the identity the tool stamps into a launcher) and checks
// that a file of the warm-start store still holds what was written. It is
// meant to catch damage, not forgery: anyone who can write the store can
// also write a matching hash. Platform-free.
//
// Four lanes of 8 bytes each take a 32-byte block at a time, so the work
// runs in parallel in the processor; a change in one word always changes
// its lane, since every step of a lane is invertible.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ContentHash {
    uint64_t lane[4];
    uint64_t length;
};

constexpr size_t kContentHashBlock = 32;

void content_hash_begin(ContentHash& hash);
// Every call but the last must pass a multiple of kContentHashBlock bytes;
// the last may pass any number (the tail is mixed in by itself).
void content_hash_update(ContentHash& hash, const uint8_t* data, size_t size);
uint64_t content_hash_end(const ContentHash& hash);

// The whole of `size` bytes at once.
uint64_t content_hash_of(const uint8_t* data, size_t size);
