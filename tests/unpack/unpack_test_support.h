// Shared by the unpacking tests: bundles made on the spot, scratch folders
// under %TEMP% that clean up after themselves, and small file helpers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct BundleEntry {
    std::wstring name;
    std::string content;
};

// The entry records (and the end-of-list record when `close_list`) as the
// packing step lays them out, compressed into one frame behind "KAY".
std::string make_bundle(const std::vector<BundleEntry>& entries, bool close_list = true);

// A bundle whose decoded stream is exactly `stream`.
std::string make_raw_bundle(const std::string& stream);

// Bytes that differ with their offset and the seed, so a chunk written twice,
// skipped or swapped shows up.
std::string pattern_bytes(size_t size, uint32_t seed);

// Points the payload fields at `bundle` (which must outlive the decoding),
// checks its header and sets up the decoder.
void start_decoding(const std::string& bundle);

// The user's temporary folder without its trailing backslashes.
std::wstring temp_folder();

// A fresh, empty folder under %TEMP%, removed with all it holds at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

bool file_exists(const std::wstring& path);
bool directory_exists(const std::wstring& path);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);

// Every file below `folder`, as names relative to it with backslashes, sorted.
std::vector<std::wstring> files_below(const std::wstring& folder);

// Every entry (file or folder) directly in `folder`, sorted.
std::vector<std::wstring> entries_in(const std::wstring& folder);
