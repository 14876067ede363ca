// Paths as the tool names them in its messages, and files read whole.
#pragma once

#include <filesystem>
#include <string>

namespace packer {

// A path for messages, in UTF-8.
std::string display_path(const std::filesystem::path& path);

// The path in single quotes, the way every message of the tool names a file.
std::string quoted(const std::filesystem::path& path);

// The first `limit` bytes of a file (all of a shorter one); throws a
// ToolError naming it.
std::string read_file_head(const std::filesystem::path& path, size_t limit);

// The bytes of a whole file; throws a ToolError naming it.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace packer
