// What the first entry of a bundle is, read from its own headers: a library
// the launcher's child loads (the kind of every launcher before programs),
// or an ordinary 64-bit program the launcher starts in its place, with the
// subsystem that picks the launcher's flavour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/settings_block.h"

namespace packer {

struct MainEntry {
    MainEntryKind kind = MainEntryKind::Library;
    bool console_program = false;  // a program of the console subsystem
};

// The kind of the main entry `bytes` (its whole file, or at least its
// headers), named `name` in messages. An x86-64 PE image without the DLL
// flag is a program; a file named *.exe is meant as one. A program that is
// not x86-64 (a 32-bit one, or for another processor), not of the console or
// windowed subsystem, or a file named *.exe that is no PE image at all, is
// refused with a ToolError naming the file. Anything else is a library, as
// before: what a library must hold is checked where it is loaded.
MainEntry classify_main_entry(std::string_view bytes, const std::string& name);

// The warning for a launcher whose flavour (`console_launcher`) contradicts
// the program's subsystem, or nothing when they agree or `entry` is a library.
std::optional<std::string> flavour_warning(const MainEntry& entry, const std::string& name, bool console_launcher);

}  // namespace packer
