// Turning an application folder into the list of entries of its bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

struct FolderEntry {
    std::u16string name;                 // relative, components joined by backslashes
    std::filesystem::path source;        // the file to read
    uint64_t size = 0;
};

// Every file under `folder`, sorted component by component on the UTF-16
// code units of the names, so the same folder always gives the same order on
// every machine. Files reached through a link are taken with their target's
// content. Refused with a ToolError naming the file: a link to a folder or a
// broken link, anything that is not a regular file, a name that is not valid
// UTF-8 (where names are bytes), a name the launcher cannot unpack (see
// name_problem), and two names that differ only in letter case (one file on
// Windows). Empty folders have nothing to put in a bundle and are left out.
std::vector<FolderEntry> scan_folder(const std::filesystem::path& folder);

// `folder` and every folder below it (links to folders are not followed, as
// in the scan), sorted: adding or removing a file changes the time stamp of
// one of them, which is what a build tool's dependency file can watch.
std::vector<std::filesystem::path> folders_of_tree(const std::filesystem::path& folder);

// Moves the main library, given as a relative path with / or \ between its
// parts, to the front; the rest keep their order. Refused with a ToolError: a
// path that is not a plain relative path, and one that names no file of the
// folder.
void put_main_library_first(std::vector<FolderEntry>& entries, const std::string& main_library,
                            const std::filesystem::path& folder);

// Refused with a ToolError: an output path inside the folder being packed.
// Written there, one run's output would be packed into the next run's.
void refuse_output_inside_folder(const std::filesystem::path& output, const std::filesystem::path& folder);

// The path, relative to the folder it is unpacked into, of the entry
// `name`: one component per part between backslashes.
std::filesystem::path entry_relative_path(std::u16string_view name);

}  // namespace packer
