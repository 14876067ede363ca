// The resources the system reads from a launcher made for one application:
// icon, icon group, version block, manifest.
// Platform-free, so every build machine makes the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packer/build/launcher_settings.h"

namespace packer {

constexpr uint16_t kIconType = 3;        // RT_ICON
constexpr uint16_t kIconGroupType = 14;  // RT_GROUP_ICON
constexpr uint16_t kVersionType = 16;    // RT_VERSION
constexpr uint16_t kManifestType = 24;   // RT_MANIFEST
constexpr uint16_t kResourceId = 1;      // icon, icon group, version block and manifest are all number 1

// The RT_VERSION block: fixed part with the version in both version fields,
// flags mask 0x3F, Windows 32 and application type; one string table
// (language 0, UTF-16) with CompanyName, FileDescription, ProductVersion,
// FileVersion, OriginalFilename (`original_filename`, the name the launcher
// is written as), InternalName, ProductName in that order; the translation
// entry for language 0 and code page 1200.
std::string make_version_block(const LauncherSettings& settings, const std::u16string& original_filename);

// The UTF-8 application manifest naming `manifest_name`; with
// `utf8_code_page`, it also declares UTF-8 the process's active code page,
// so the ANSI functions (fopen and the like) take UTF-8 names.
std::string make_manifest(const std::string& manifest_name, bool utf8_code_page);

// A whole manifest of the user's, read from `path`: UTF-8 XML, one root
// element, with an assemblyIdentity element. Throws a ToolError naming the
// file and what is wrong otherwise.
std::string read_manifest_file(const std::filesystem::path& path);

// The PNG image of a 256 x 256, 32-bit icon read from `path`: a PNG file of
// that size, or an .ico file that holds one such PNG image among others.
// Throws a ToolError naming the file, and the sizes it found, otherwise.
std::string read_icon_file(const std::filesystem::path& path);

// Checks that `png` is a 256 x 256, 32-bit PNG image; the message when not.
std::optional<std::string> icon_image_problem(std::string_view png);

// The RT_GROUP_ICON directory naming one 256 x 256, 32-bit image of
// `image_size` bytes as RT_ICON 1.
std::string make_icon_group(uint32_t image_size);

// What the version block says, read back for `info`: the fixed version and
// each string of the table; nothing when `block` is not a version block.
struct VersionBlockText {
    std::array<uint16_t, 4> file_version{};
    std::array<uint16_t, 4> product_version{};
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};
std::optional<VersionBlockText> read_version_block(std::string_view block);

}  // namespace packer
