// Text between the tool's two forms: UTF-8, in which it takes arguments and
// prints, and UTF-16, in which Windows and the bundle name files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace packer {

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8 (overlong forms,
// surrogates encoded as UTF-8 and truncated sequences included).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8 for display; a lone surrogate shows as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// An ASCII text as UTF-16.
std::u16string ascii16(const char* text);

// ASCII case folding, for names the launcher itself matches without regard
// to ASCII case (template variables). File names fold by the file system's
// rules: see file_name_case.h.
std::u16string fold_case(std::u16string_view name);

}  // namespace packer
