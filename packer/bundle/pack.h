// Writing a bundle: "KAY", one Zstandard frame holding the entry records, zero
// padding and the trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "packer/bundle/folder_scan.h"

namespace packer {

// For release builds: small bundles, slow packing.
constexpr int kDefaultLevel = 19;
// For development: packs in a moment.
constexpr int kFastLevel = 3;
// The build machine's two cores.
constexpr int kCompressionWorkers = 2;

struct PackOptions {
    int level = kDefaultLevel;
    bool checksum = true;   // the content checksum lets the launcher refuse a damaged bundle
    bool progress = false;  // the progress line on standard error
};

struct PackSummary {
    uint64_t files = 0;
    uint64_t input_bytes = 0;   // file contents
    uint64_t stream_bytes = 0;  // the decoded entry stream: records and contents
    uint64_t bundle_bytes = 0;  // the file written
    int window_log = 0;
    // Entries that are themselves a bundle or a launcher made by this tool:
    // most likely an earlier output written into the folder being packed.
    // They are packed like any other file; the caller warns about them.
    std::vector<std::u16string> earlier_outputs;
};

// The smallest window that holds the whole entry stream, but no larger than
// the compression level's own window, nor the launcher decoder's limit (2^27).
int window_log_for(uint64_t stream_bytes, int level);

// Writes the bundle of `entries`, in their order, to `output`: first under a
// temporary name next to it (a PrivateFile: made new, private, unguessable),
// renamed into place once complete, so a failed or
// interrupted pack leaves no bundle behind. Throws a ToolError naming the file
// on any failure, including a file whose size changes while it is read.
PackSummary pack_bundle(const std::vector<FolderEntry>& entries, const std::filesystem::path& output,
                        const PackOptions& options);

// The same bundle into `bundle`, for a build, which needs it in memory anyway
// and so leaves no temporary bundle beside its output.
PackSummary pack_bundle_in_memory(const std::vector<FolderEntry>& entries, const PackOptions& options,
                                  std::string& bundle);

// Where write_bundle's bytes go; throws on a failed write.
using BundleSink = std::function<void(const char* data, size_t size)>;

}  // namespace packer
