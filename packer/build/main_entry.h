// The main entry of a launcher being built: the bundle's first entry, read
// from the folder or from a bundle made earlier, its kind (a library the
// launcher's child loads, or a program the launcher starts) and, for a
// program, the flavour of launcher its subsystem asks for.
#pragma once

#include <optional>
#include <string>

#include "common/settings_block.h"

namespace packer {

struct BuildRequest;

struct MainEntry {
    std::string name;              // as the user named it, or as the bundle stores it
    MainEntryKind kind = MainEntryKind::Library;
    bool console_program = false;  // a program of the console subsystem
};

// The main entry of `request`. From the folder: its main file, checked (see
// check_main_entry), and refused with a ToolError naming it when the
// launcher could neither load nor start it; nothing when the file is not
// there (packing reports that). From a bundle file: the first entry, a
// program when check_main_entry says so and a library otherwise, as bundles
// were always taken; nothing when the bundle does not decode (it is
// embedded as it is). Nothing without a bundle.
std::optional<MainEntry> inspect_main_entry(const BuildRequest& request);

// The warning for a launcher whose flavour (`console_launcher`) contradicts
// the subsystem of the program `entry`; nothing when they agree or `entry`
// is a library.
std::optional<std::string> flavour_warning(const MainEntry& entry, bool console_launcher);

}  // namespace packer
