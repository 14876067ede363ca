// Dependency files in the Makefile form that make, Ninja and CMake's
// add_custom_command(DEPFILE) read: "<output>: <input> <input> ...".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace packer {

// `path` as a word of a dependency file: absolute, with forward slashes, a
// space, '#' or '\' before them escaped with a backslash and '$' doubled.
std::string depfile_word(const std::filesystem::path& path);

// Writes the dependency file `depfile` saying that `output` depends on
// `inputs`, one per line. Throws an EnvironmentError naming it when it
// cannot be written.
void write_depfile(const std::filesystem::path& depfile, const std::filesystem::path& output,
                   const std::vector<std::filesystem::path>& inputs);

}  // namespace packer
