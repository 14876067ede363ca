// What a launcher made for one application carries besides its code: the
// settings it reads (company, version text, unpack template), and the
// resources the system reads (icon, icon group, version block, manifest).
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

namespace packer {

constexpr uint16_t kIconType = 3;        // RT_ICON
constexpr uint16_t kIconGroupType = 14;  // RT_GROUP_ICON
constexpr uint16_t kVersionType = 16;    // RT_VERSION
constexpr uint16_t kManifestType = 24;   // RT_MANIFEST
constexpr uint16_t kResourceId = 1;      // icon, icon group, version block and manifest are all number 1

constexpr char kDefaultProductName[] = "Onefile Application";

// The settings of one launcher as given by the user (UTF-8); an empty
// optional takes the default.
struct SettingTexts {
    std::optional<std::string> company;
    std::optional<std::string> version;
    std::optional<std::string> product;
    std::optional<std::string> manifest_name;
    std::optional<std::string> unpack_template;
};

// The checked settings.
struct LauncherSettings {
    std::u16string company;
    std::u16string version_text;
    std::array<uint16_t, 4> version{};
    std::u16string product;
    std::string manifest_name;
    std::u16string unpack_template;
};

// Checks each setting and fills in the defaults. Throws a ToolError naming
// the setting when one is refused: a company name or template longer than
// its block's capacity, a version that is not four dot-separated 16-bit
// numbers, a product name that cannot name a file, a manifest name with
// characters other than letters, digits, '.', '_' and '-', a template the
// launcher could not use (see unpack_template_problem), control characters.
LauncherSettings check_settings(const SettingTexts& texts);

// Why the launcher cannot use `unpack_template`, or nothing. Refused: an
// empty template; one without {PID} or without {TIME}, which lets two
// launches share a folder (the first to end deletes it under the other);
// one naming {PROGRAM}, {PROGRAM_BASE} or {PROGRAM_DIR}, which give parent
// and child different folders when the launcher is started by a relative
// name.
std::optional<std::string> unpack_template_problem(std::u16string_view unpack_template);

// The RT_VERSION block: fixed part with the version in both version fields,
// flags mask 0x3F, Windows 32 and application type; one string table
// (language 0, UTF-16) with CompanyName, FileDescription, ProductVersion,
// FileVersion, OriginalFilename, InternalName, ProductName in that order;
// the translation entry for language 0 and code page 1200.
std::string make_version_block(const LauncherSettings& settings);

// The UTF-8 application manifest naming `manifest_name`.
std::string make_manifest(const std::string& manifest_name);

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
