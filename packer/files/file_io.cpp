/*
 * Formats paths for messages and reads files in binary mode, so no line ending is translated and
 * sizes match the bytes on disk.
 */
#include "packer/files/file_io.h"

#include <fstream>

#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

std::string display_path(const fs::path& path) {
    return path.u8string();
}

std::string quoted(const fs::path& path) {
    return "'" + display_path(path) + "'";
}

std::string read_file_head(const fs::path& path, size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ToolError("cannot open " + quoted(path) + " for reading");
    std::string head(limit, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A 10-byte file read with a limit of 64 sets the stream's fail state but still reports 10
    // bytes, so a short file is no error.
    head.resize(static_cast<size_t>(file.gcount()));
    return head;
}

std::string read_file_bytes(const fs::path& path) {
    // Opening at the end makes tellg the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw ToolError("cannot open " + quoted(path) + " for reading");
    // One read of the whole size: a character iterator takes about a second
    // over a bundle of tens of megabytes.
    const std::streamoff size = in.tellg();
    if (size < 0) throw ToolError("cannot read " + quoted(path));
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // A file that shrank after it was measured throws rather than returning zero padding.
    if (in.gcount() != size) throw ToolError("cannot read " + quoted(path));
    return bytes;
}

}  // namespace packer
