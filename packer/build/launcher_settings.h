// The settings a launcher reads as constants from its settings block
// (company, version text, unpack template, product name, warm-start mode,
// main entry kind, bundle identity): checked as the user gives them, written into a copy of
// a ready launcher, and read back out of a launcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings_block.h"
#include "packer/pe/pe_image.h"

namespace packer {

constexpr char kDefaultProductName[] = "Onefile Application";

// The settings of one launcher as given by the user (UTF-8); an empty
// optional takes the default.
struct SettingTexts {
    std::optional<std::string> company;
    std::optional<std::string> version;
    std::optional<std::string> product;
    std::optional<std::string> manifest_name;
    std::optional<std::string> unpack_template;
    std::optional<std::string> code_page;  // "utf-8", or the system's ANSI code page
};

// The checked settings.
struct LauncherSettings {
    std::u16string company;
    std::u16string version_text;
    std::array<uint16_t, 4> version{};
    std::u16string product;
    std::string manifest_name;
    std::u16string unpack_template;
    bool utf8_code_page = false;  // the manifest declares UTF-8 the active code page
};

// Checks each setting and fills in the defaults. Throws a ToolError naming
// the setting when one is refused: a company name or template longer than
// its block's capacity, a version that is not four dot-separated 16-bit
// numbers, a product name that cannot name a file, a manifest name with
// characters other than letters, digits, '.', '_' and '-', a template the
// launcher could not use (see unpack_template_problem), control characters,
// a code page other than utf-8.
LauncherSettings check_settings(const SettingTexts& texts);

// Why the launcher cannot use `unpack_template`, or nothing. Refused: an
// empty template; one without {PID} or without {TIME}, which lets two
// launches share a folder (the first to end deletes it under the other);
// one naming {PROGRAM}, {PROGRAM_BASE} or {PROGRAM_DIR}, which give parent
// and child different folders when the launcher is started by a relative
// name.
std::optional<std::string> unpack_template_problem(std::u16string_view unpack_template);

// The offset of the settings block in the file: the marker, found exactly
// once in the raw data of the sections other than the resources (a bundle
// may well hold another launcher, marker and all). Throws a ToolError naming
// `what` when there is none, more than one, or one cut short.
size_t find_settings_block(const PeImage& image, const std::string& what);

// What a settings block holds.
struct SettingsBlockValues {
    std::u16string company;
    std::u16string version_text;
    std::u16string unpack_template;
    std::u16string product;
    WarmStartMode warm_start = WarmStartMode::Off;
    bool in_place = false;  // kWarmStartInPlaceFlag beside the mode
    MainEntryKind main_entry = MainEntryKind::Library;
    DllSearch dll_search = DllSearch::Restricted;
    ProgressFeedback progress = ProgressFeedback::Shown;
    uint64_t bundle_identity = 0;
};

// Fills in the block at `block` of `bytes`, every text zero-filled to its
// capacity so nothing of the ready launcher's defaults stays behind.
void write_settings_block(std::string& bytes, size_t block, const SettingsBlockValues& values);

// Reads the block at `block` of `bytes`.
SettingsBlockValues read_settings_block(std::string_view bytes, size_t block);

}  // namespace packer
