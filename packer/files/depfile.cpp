#include "packer/files/depfile.h"

#include <fstream>
#include <system_error>

#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

std::string depfile_word(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    const std::string text = absolute.lexically_normal().generic_u8string();
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '$') {
            word += "$$";
        } else if (c == ' ' || c == '#') {
            // Backslashes right before an escaped character are escaped too,
            // so they stay backslashes.
            for (size_t k = i; k > 0 && text[k - 1] == '\\'; --k) word += '\\';
            word += '\\';
            word += c;
        } else {
            word += c;
        }
    }
    return word;
}

void write_depfile(const fs::path& depfile, const fs::path& output, const std::vector<fs::path>& inputs) {
    std::string text = depfile_word(output) + ":";
    for (const fs::path& input : inputs) text += " \\\n  " + depfile_word(input);
    text += "\n";
    std::ofstream out(depfile, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw EnvironmentError("cannot write the dependency file " + quoted(depfile));
}

}  // namespace packer
