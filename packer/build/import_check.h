// Imports the launcher's run could not satisfy: a DLL that a packed PE file
// imports, found neither in the folder nor among the system's own DLLs,
// makes the load fail at the user's ("module not found"). The tool names
// them at build time, as warnings: a DLL the user's machines have installed
// is not wrong, only not the tool's to see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packer/bundle/folder_scan.h"

namespace packer {

struct MissingImport {
    std::u16string importer;  // the entry name of the PE file
    std::string dll;          // as its import table names it
};

// Whether `dll` is one of the system's DLLs (KERNEL32, USER32, the api-ms-win-
// and ext-ms- sets and the like), letter case aside.
bool is_system_dll(std::string_view dll);

// For every PE file among `entries`, each imported DLL that is neither a
// system DLL nor a file of the folder, at its top or beside the importer
// (where the loader looks), letter case aside. Files that cannot be read or
// are not PE files are passed over: the pack reports them itself.
std::vector<MissingImport> find_missing_imports(const std::vector<FolderEntry>& entries);

}  // namespace packer
