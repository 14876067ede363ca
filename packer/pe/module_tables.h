// What a PE file says about how it is loaded: the DLLs it imports, the names
// it exports, and whether it can be a launcher's main entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/pe_headers.h"

namespace packer {

// The DLL names of the import directory of `image` (the whole file), in the
// order of its descriptors. Damaged or missing tables give what could be
// read, or nothing.
std::vector<std::string> imported_dll_names(std::string_view image, const PeHeaders& headers);

// Whether the export directory of `image` names `function`.
bool exports_function(std::string_view image, const PeHeaders& headers, std::string_view function);

// What a launcher's main entry is.
enum class MainEntryKind {
    Library,  // a 64-bit DLL exporting run_code: what the launcher loads
    Program,  // a 64-bit executable
    Refused,  // anything else; `problem` says what
};

struct MainEntryCheck {
    MainEntryKind kind = MainEntryKind::Refused;
    std::string problem;  // for Refused: "is not a Windows executable or library" and the like
};

// The kind of the file `image` (the whole file) as a main entry.
MainEntryCheck check_main_entry(std::string_view image);

}  // namespace packer
