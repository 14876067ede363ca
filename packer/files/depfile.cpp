/*
 * Builds Makefile-style dependency text in memory, then writes it through a private file.
 * depfile_text passes the output and each input through depfile_word, so a name that cannot be
 * expressed throws before write_depfile has text to write.
 */
#include "packer/files/depfile.h"

#include <cstdio>
#include <system_error>

#include "packer/files/file_io.h"
#include "packer/files/private_files.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// C0 controls and DEL as single bytes; the C1 controls (U+0080 to U+009F)
// as their two UTF-8 bytes.
size_t control_character_length(const std::string& text, size_t at) {
    // Byte length of the control character at `at`, or 0 for none. C2 85 (U+0085) gives 2, while
    // C2 A9 is a printable character and gives 0.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && at + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

// `text` with each control character shown as \xNN, so the message stays
// one line.
std::string shown(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = control_character_length(text, at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        for (size_t k = 0; k < length; ++k, ++at) {
            // Four characters such as \x0A plus the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string depfile_word(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // Without a current folder to resolve against, the path is used as given.
    if (error) absolute = path;
    const std::string text = absolute.lexically_normal().generic_u8string();
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (control_character_length(text, i) != 0) {
            throw ToolError("the dependency file cannot name '" + shown(text) +
                            "': it holds a control character, which would split its rules; rename it or build "
                            "without --depfile");
        }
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

std::string depfile_text(const fs::path& output, const std::vector<fs::path>& inputs) {
    std::string text = depfile_word(output) + ":";
    // Backslash and newline continue the rule on the next line; with no inputs the text is just
    // the output and a colon.
    for (const fs::path& input : inputs) text += " \\\n  " + depfile_word(input);
    return text + "\n";
}

void write_depfile(const fs::path& depfile, const std::string& text) {
    PrivateFile file(depfile, "partial");
    file.write(text.data(), text.size());
    file.commit(depfile, {});
}

}  // namespace packer
