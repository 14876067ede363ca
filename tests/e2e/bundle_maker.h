// Bundles made by the tests themselves, attached to a copy of a launcher
// built without one, so each test chooses exactly what its launcher carries.
#pragma once

#include <string>
#include <vector>

struct BundleEntry {
    std::wstring name;  // relative path, "\" between components
    std::string bytes;
};

// "KAY", one Zstandard frame of the entry records and the end-of-list
// record, zero padding to a multiple of 8, and the trailer.
std::string make_bundle(const std::vector<BundleEntry>& entries);

// Stores `bundle` as resource RT_RCDATA 27 of the executable at `exe`.
bool attach_bundle(const std::wstring& exe, const std::string& bundle);

// The whole content of a file; empty when it cannot be read.
std::string read_whole_file(const std::wstring& path);
