// Making a launcher for one application from a ready launcher: the bundle,
// the settings and the resources written into a copy of it. And reading
// them back out of a launcher so made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_block.h"
#include "packer/build/bill_of_materials.h"
#include "packer/build/import_check.h"
#include "packer/build/launcher_resources.h"
#include "packer/build/launcher_settings.h"
#include "packer/build/main_entry.h"
#include "packer/build/signing.h"
#include "packer/bundle/pack.h"

namespace packer {

enum class BundleSource {
    Folder,  // pack `folder`, `main_library` first
    File,    // embed `bundle_file` as it is (a bundle made earlier by pack)
    None,    // no bundle resource at all (a launcher that only shows its refusal)
};

struct BuildRequest {
    std::filesystem::path launcher;  // the ready launcher to start from
    std::filesystem::path output;
    BundleSource source = BundleSource::Folder;
    std::filesystem::path folder;
    std::string main_library;
    std::filesystem::path bundle_file;
    PackOptions pack;
    std::optional<std::filesystem::path> icon;  // the launcher's own icon when not given
    SettingTexts settings;
    std::optional<bool> console;  // the flavour asked for, checked against the launcher
    // The user's signing command (see signing.h): run on a copy of every
    // unsigned PE file of the folder before packing, and on the finished
    // launcher last.
    std::optional<std::string> sign_command;
    WarmStartMode warm_start = WarmStartMode::Off;
    // Given only when the user chose it: a program refuses any choice (its
    // search is its own), a library takes the restricted one without it.
    std::optional<DllSearch> dll_search;
    // Off: no window and no console line while a long unpack runs.
    ProgressFeedback progress = ProgressFeedback::Shown;
    bool in_place = false;  // with warm start: run the application from the store, in one process
    // A whole manifest of the user's in place of the one made from the
    // settings; checked by read_manifest_file.
    std::optional<std::filesystem::path> manifest_file;
    // The main entry as inspect_main_entry found it, when the caller looked
    // already (to pick the launcher by it); build_launcher looks itself
    // otherwise. Its kind is stamped into the settings.
    std::optional<MainEntry> main_entry;
    // A dependency file to write beside the output (see depfile.h): its
    // words are checked before the output is written, so a refused name
    // leaves nothing behind.
    std::optional<std::filesystem::path> depfile;
};

struct BuildSummary {
    PackSummary pack;               // for BundleSource::Folder
    uint64_t bundle_bytes = 0;
    uint64_t launcher_bytes = 0;    // the file written
    SigningSummary signing;         // the folder's files, with a sign command
    // Imports of the folder's PE files found neither in the folder nor
    // among the system's DLLs: warnings, not refusals.
    std::vector<MissingImport> missing_imports;
    // Every file and folder the launcher was made from (the folder's tree,
    // the ready launcher, icon, manifest, bundle), for a dependency file.
    std::vector<std::filesystem::path> inputs;
    // The main entry is a program of the other flavour's subsystem.
    std::optional<std::string> flavour_warning;
};

// Writes the launcher that `request` describes: the ready launcher's bytes
// with the settings block filled in and a new resource section holding the
// icon, icon group, version block, manifest and bundle. The output is
// written under a temporary name and renamed into place, so a refusal or a
// failure leaves no output behind. Throws a ToolError naming the file or
// setting: a launcher that is not one of ours (not a 64-bit image, no
// settings block), one already signed, one of the other flavour than asked
// for, a refused setting, icon or manifest, a main entry that is neither a
// 64-bit DLL exporting run_code nor a 64-bit program of the console or
// windowed subsystem, an output path that is one of the inputs,
// a signing command that fails or whose result is refused (an
// EnvironmentError, as is an output that cannot be written). A program as
// the main entry refuses the settings that act only on a library the
// launcher's child loads (see library_only_setting_problem). Without a
// product name, the output's file name less its extension is the product.
BuildSummary build_launcher(const BuildRequest& request);

// What `info` shows of a launcher.
struct LauncherInfo {
    bool console = false;
    SettingsBlockValues settings;
    std::optional<VersionBlockText> version_block;
    std::string manifest_name;     // empty when the launcher has no manifest
    bool utf8_code_page = false;   // its manifest declares the UTF-8 active code page
    bool has_icon = false;
    std::optional<std::string> bundle;  // the bundle's bytes, when there is one
    std::optional<std::string> bill_of_materials;  // the document it carries, when it does
};

// Why a setting of `request` cannot act on the program `entry`, naming the
// option and what to do instead; nothing for a library or when none is
// given. A program's process reads its own manifest for its code page and
// sets its own library search: the launcher's would silently do nothing.
std::optional<std::string> library_only_setting_problem(const BuildRequest& request, const MainEntry& entry);

// The product name of a launcher built without one: its file's name less
// the extension (MyApp.exe gives MyApp), so that applications built with the
// defaults keep apart (the version block, the warm-start store).
std::string default_product_name(const std::filesystem::path& output);

// Reads the launcher at `path`. Throws a ToolError when it is not one of ours.
LauncherInfo read_launcher_info(const std::filesystem::path& path);
LauncherInfo read_launcher_info(std::string bytes, const std::string& what);

// The launcher as its bill of materials names it, from what `info` read.
LauncherComponent launcher_component(const LauncherInfo& info);

// The launcher's bill of materials held against its bundle: the bundle's
// files as inspect_bundle finds them, the document they make, and why the
// carried one is not that document (none carried, or another). Nothing is
// checked for a launcher without a bundle. Throws a ToolError naming
// `where` when the bundle is damaged.
struct BillOfMaterialsCheck {
    std::vector<BundledFile> files;
    std::string expected;
    std::string problem;  // empty when the carried document is the expected one
};
BillOfMaterialsCheck check_bill_of_materials(const LauncherInfo& info, const std::string& where);

}  // namespace packer
