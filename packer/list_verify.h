// Reading a bundle back: its layout, its entries, and a comparison with the
// folder it was made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packer {

struct BundleEntry {
    std::u16string name;
    uint64_t size = 0;
    std::string name_problem;  // why the launcher could not unpack it well, or empty
};

struct BundleContents {
    std::vector<BundleEntry> entries;
    uint64_t bundle_bytes = 0;
    uint64_t frames = 0;               // Zstandard frames after the signature
    bool has_trailer = false;          // padding and trailer after the frames
    bool checksummed = true;           // every frame carries a content checksum
    uint64_t bytes_after_end = 0;      // decoded bytes after the end-of-list record
};

// One difference between a bundle and a folder, for the user to read.
struct Difference {
    std::string text;
};

// Reads the whole bundle at `path` the way the launcher would, and stricter:
// the signature, every frame to its end (checksums included), the entry
// records, and the padding and trailer when present. Throws a ToolError that
// says what is wrong and where.
BundleContents read_bundle(const std::filesystem::path& path);

// Compares the bundle's entries, names and bytes, with the files of `folder`
// (scanned as for packing). Returns the differences; none means they match.
// `contents` receives what read_bundle would return.
std::vector<Difference> verify_bundle(const std::filesystem::path& path, const std::filesystem::path& folder,
                                      BundleContents& contents);

}  // namespace packer
