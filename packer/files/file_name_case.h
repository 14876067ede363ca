// Letter case of file names as Windows compares them on NTFS: every UTF-16
// code unit taken to its simple uppercase letter (the volume's $UpCase
// table, and CompareStringOrdinal with ignore-case). Two names with the same
// upper-cased form are one file there, whatever the build machine thinks.
#pragma once

#include <string>
#include <string_view>

namespace packer {

// The simple uppercase letter of one code unit; surrogates and units
// without one are themselves.
char16_t upcase_unit(char16_t unit);

// `name` with every code unit upper-cased: equal results mean one file on
// Windows. "Ä.txt" and "ä.txt" fold together; "ß" and "SS" do not (no unit
// becomes two).
std::u16string fold_file_name_case(std::u16string_view name);

}  // namespace packer
