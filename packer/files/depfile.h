// Dependency files in the Makefile form that make, Ninja and CMake's
// add_custom_command(DEPFILE) read: "<output>: <input> <input> ...".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace packer {

// `path` as a word of a dependency file: absolute, with forward slashes, a
// space, '#' or '\' before them escaped with a backslash and '$' doubled.
// Throws a ToolError naming the path (its control characters shown as \xNN)
// when it holds a control character: no escape keeps a line break from
// ending the rule, and the rest of the name would be read as rules of its
// own.
std::string depfile_word(const std::filesystem::path& path);

// The text of a dependency file saying that `output` depends on `inputs`,
// one per line. Throws as depfile_word does.
std::string depfile_text(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// Writes `text` to `depfile` as the tool writes its outputs: into a private
// file made new beside it, renamed into place (a link at the name is
// replaced, never written through). Throws an EnvironmentError naming it
// when it cannot be written.
void write_depfile(const std::filesystem::path& depfile, const std::string& text);

}  // namespace packer
