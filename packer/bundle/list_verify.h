// Reading a bundle back: its layout, its entries, and a comparison with the
// folder it was made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "packer/bundle/bundle_records.h"
#include "packer/pe/signature.h"

namespace packer {

struct BundleEntry {
    std::u16string name;
    uint64_t size = 0;
    std::string name_problem;  // why the launcher could not unpack it well, or empty
};

// A PE file among the entries, and what its headers say of its signature.
struct BundlePeFile {
    std::u16string name;
    PeSignature signature;
};

struct BundleContents {
    std::vector<BundleEntry> entries;
    uint64_t bundle_bytes = 0;
    uint64_t frames = 0;               // Zstandard frames after the signature
    bool has_trailer = false;          // padding and trailer after the frames
    bool checksummed = true;           // every frame carries a content checksum
    uint64_t bytes_after_end = 0;      // decoded bytes after the end-of-list record
    std::vector<BundlePeFile> pe_files;  // the entries that are PE files, in bundle order
    // With a folder: the entries that are signed copies of the folder's
    // unsigned files, which count as matching.
    std::vector<std::u16string> signed_copies;
};

// One difference between a bundle and a folder, for the user to read.
struct Difference {
    std::string text;
};

// The bundle at `path`: the file itself, or, when it is a launcher, its
// resource RT_RCDATA 27. `where` receives how messages name it. Throws a
// ToolError for a launcher without a bundle.
std::string read_bundle_bytes(const std::filesystem::path& path, std::string& where);

// Reads the whole bundle at `path` (a bundle file or a launcher) the way the
// launcher would, and stricter: the signature, every frame to its end
// (checksums included), the entry records, and the padding and trailer when
// present. Throws a ToolError that says what is wrong and where.
BundleContents read_bundle(const std::filesystem::path& path);
BundleContents read_bundle_data(const std::string& bundle, const std::string& where);

// Decodes the frames of `bundle` and walks the records in them, calling
// on_step for each entry event (EntryBegin, Content, EntryEnd). Decoding goes
// on after the end-of-list record so that every frame's checksum is
// verified. Throws a ToolError naming `where` when the bundle is damaged.
void walk_bundle(const std::string& bundle, const std::string& where, BundleContents& contents,
                 const std::function<void(const EntryStreamParser&, const ParseStep&)>& on_step);

// Compares the bundle's entries, names and bytes, with the files of `folder`
// (scanned as for packing). Returns the differences; none means they match.
// A bundled PE file that is the folder's unsigned file with a signature
// added (what build --sign-command packs) is no difference: it is listed in
// contents.signed_copies.
// `contents` receives what read_bundle would return.
std::vector<Difference> verify_bundle(const std::filesystem::path& path, const std::filesystem::path& folder,
                                      BundleContents& contents);
std::vector<Difference> verify_bundle_data(const std::string& bundle, const std::string& where,
                                           const std::filesystem::path& folder, BundleContents& contents);

}  // namespace packer
