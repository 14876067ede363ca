// The one way the Windows-side tests make bundles: entry records as the
// packing tool lays them out, one Zstandard frame behind "KAY", zero padding
// and the trailer; and the way to attach one to a copy of a launcher built
// without a bundle. (Frames made to order for the reader's own tests are in
// tests/payload/bundle_builder.h, on top of this.)
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct BundleEntry {
    std::wstring name;  // relative path, "\" between components
    std::string content;
};

// One entry record: UTF-16LE name, a 0 code unit, the u64 LE size, the bytes.
std::string entry_record(const std::wstring& name, const std::string& content);
// The lone 0 code unit that ends the list.
std::string end_of_list();

// "KAY" + `frames`, then (if `with_tail`) zero padding to a multiple of 8 and
// the trailer holding its own offset.
std::string wrap_frames(const std::string& frames, bool with_tail = true);

// A bundle whose decoded stream is exactly `stream`, in one frame.
std::string make_raw_bundle(const std::string& stream);

// The entries' records (and the end-of-list record when `close_list`) as one
// bundle.
std::string make_bundle(const std::vector<BundleEntry>& entries, bool close_list = true);

// Stores `bundle` as resource RT_RCDATA 27 of the executable at `exe`.
bool attach_bundle(const std::wstring& exe, const std::string& bundle);

// Bytes that differ with their offset and the seed, so a chunk written twice,
// skipped or swapped shows up.
std::string pattern_bytes(size_t size, uint32_t seed);
