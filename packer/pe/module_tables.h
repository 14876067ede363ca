// What a PE file says about how it is loaded: the DLLs it imports, the names
// it exports, and whether it can be a launcher's main entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings_block.h"
#include "packer/pe/pe_headers.h"

namespace packer {

// The DLL names of the import directory of `image` (the whole file), in the
// order of its descriptors. Damaged or missing tables give what could be
// read, or nothing.
std::vector<std::string> imported_dll_names(std::string_view image, const PeHeaders& headers);

// Whether the export directory of `image` names `function`.
bool exports_function(std::string_view image, const PeHeaders& headers, std::string_view function);

// What a launcher's main entry is: the kind the settings block carries
// (common/settings_block.h): a 64-bit DLL exporting run_code, which the
// launcher's child loads, or a 64-bit program of the console or windowed
// subsystem, which the launcher starts; nothing for anything else, which
// `problem` describes.
struct MainEntryCheck {
    std::optional<MainEntryKind> kind;
    std::string problem;  // when refused: "is not a Windows library (not a PE file)" and the like
    bool program_image = false;  // the headers say program, not DLL (for messages, also when refused)
    bool console_program = false;  // for Program: of the console subsystem
};

// The kind of the file `image` (the whole file) as a main entry.
MainEntryCheck check_main_entry(std::string_view image);

}  // namespace packer
