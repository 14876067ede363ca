/*
 * Turns a ready launcher into the launcher of one application, and reads such a launcher back.
 * build_launcher checks settings, paths and the launcher's image first, gathers icon, manifest and
 * bundle in memory, patches the settings block into the image, replaces the resources, signs the
 * result when asked and only then writes the output. A BuildSummary collects inputs, warnings and
 * sizes on the way. The reading half copies what it finds into a LauncherInfo;
 * check_bill_of_materials remakes the document from the carried bundle with the functions the
 * build used, so a plain string comparison shows whether the two agree.
 */
#include "packer/build/build.h"

#include <fstream>
#include <system_error>

#include "common/ascii_case.h"
#include "common/bundle_format.h"
#include "common/content_hash.h"
#include "packer/bundle/folder_scan.h"
#include "packer/files/depfile.h"
#include "packer/files/file_io.h"
#include "packer/files/platform.h"
#include "packer/files/private_files.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/module_tables.h"
#include "packer/pe/resource_section.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// Asks the file system first, which sees through links and differing spellings but needs both
// files to exist. An output not yet written fails that test, so the normalised paths are compared
// instead: out\..\MyApp.exe and MyApp.exe then count as the same file.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error) && !error;
}

void refuse_output_equal_to_input(const BuildRequest& request) {
    std::vector<fs::path> inputs = {request.launcher};
    if (request.icon) inputs.push_back(*request.icon);
    if (request.source == BundleSource::File) inputs.push_back(request.bundle_file);
    if (request.source == BundleSource::Folder) inputs.push_back(request.folder);
    for (const fs::path& input : inputs) {
        if (same_file(request.output, input)) {
            throw ToolError("the output " + quoted(request.output) + " is also an input; choose another output path");
        }
    }
    // The loop catches only an output that is the folder itself. One inside it needs its own
    // check, since a later build would scan the finished launcher as one more file to pack.
    if (request.source == BundleSource::Folder) refuse_output_inside_folder(request.output, request.folder);
}

// Packs the folder into a bundle in memory. With a signing command, the PE
// files are packed from their signed staged copies.
std::string pack_folder(const BuildRequest& request, const StagingFolder* staging, BuildSummary& build) {
    PackSummary& summary = build.pack;
    std::vector<FolderEntry> entries = scan_folder(request.folder);
    put_main_library_first(entries, request.main_library, request.folder);
    // The import check and the list of inputs come before signing, because signing makes the
    // entries read from staged copies. Taken afterwards, the dependency file would name temporary
    // files instead of the user's own.
    build.missing_imports = find_missing_imports(entries);
    build.inputs = folders_of_tree(request.folder);
    for (const FolderEntry& entry : entries) build.inputs.push_back(entry.source);
    if (staging) build.signing = sign_pe_entries(entries, *request.sign_command, *staging);
    std::string bundle;
    // Fills build.pack through the reference above. The entries are packed in the order they have
    // here, so the main library has to be moved to the front before this.
    summary = pack_bundle_in_memory(entries, request.pack, bundle);
    return bundle;
}

// Written under a new, private, unguessable name beside the output and
// renamed into place (see private_files.h); executable where the ready
// launcher is (the mode bits of a Unix build machine).
void write_output(const fs::path& output, const std::string& bytes, const fs::path& like) {
    PrivateFile temporary(output, "partial");
    temporary.write(bytes.data(), bytes.size());
    temporary.commit(output, like);
}

}  // namespace

std::optional<std::string> library_only_setting_problem(const BuildRequest& request, const MainEntry& entry) {
    if (entry.kind != MainEntryKind::Program) return std::nullopt;
    // Tests the setting as the user gave it, not a default filled in later, so a program built
    // without the option passes. With both options given, the code page is the one reported.
    if (request.settings.code_page) {
        return "--code-page does nothing for the program '" + entry.name + "': a program's code page is set by its " +
               "own manifest, not the launcher's; add <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/" +
               "WindowsSettings\">UTF-8</activeCodePage> to the program's manifest and build without --code-page";
    }
    if (request.dll_search) {
        return "--dll-search does nothing for the program '" + entry.name + "': a program's library search is its " +
               "own (SetDefaultDllDirectories at its start); set it there and build without --dll-search";
    }
    return std::nullopt;
}

std::string default_product_name(const fs::path& output) {
    // Drops the last extension only: MyApp.2.exe gives MyApp.2.
    return display_path(output.stem());
}

BuildSummary build_launcher(const BuildRequest& request) {
    // Everything that can be refused cheaply is refused before packing.
    SettingTexts texts = request.settings;
    // Filled in before check_settings, so a name taken from the output path meets the same rules
    // as one the user typed.
    if (!texts.product) texts.product = default_product_name(request.output);
    const LauncherSettings settings = check_settings(texts);
    refuse_output_equal_to_input(request);
    const std::string what = "launcher " + quoted(request.launcher);
    PeImage image = read_pe_image(read_file_bytes(request.launcher), what);
    if (image.directories[kCertificateDirectory].size != 0) {
        throw ToolError(what + " is signed; building on it would break the signature (sign the result instead)");
    }
    // After this the subsystem is one of two values, so the code below may read "not console" as
    // GUI.
    if (image.subsystem != kSubsystemGui && image.subsystem != kSubsystemConsole) {
        throw ToolError(what + " is neither a GUI nor a console program");
    }
    if (request.console && *request.console != (image.subsystem == kSubsystemConsole)) {
        throw ToolError(what + " is a " + (image.subsystem == kSubsystemConsole ? "console" : "GUI") +
                        " launcher, not the " + (*request.console ? "console" : "GUI") + " one asked for");
    }
    // A position in image.bytes, used again by write_settings_block further down. Code added in
    // between must not insert or remove bytes of the image, or the settings would land in the
    // wrong place.
    const size_t block = find_settings_block(image, what);
    // May stay empty. The check for library-only settings and the flavour warning are then
    // skipped, and the settings block records the kind as Library.
    const std::optional<MainEntry> main_entry = request.main_entry ? request.main_entry : inspect_main_entry(request);
    if (main_entry) {
        if (std::optional<std::string> problem = library_only_setting_problem(request, *main_entry)) {
            throw ToolError(*problem);
        }
    }

    std::string icon;
    if (request.icon) {
        icon = read_icon_file(*request.icon);
    } else {
        const std::optional<std::string_view> own = find_resource(image, kIconType, kResourceId, what);
        if (!own) throw ToolError(what + " carries no icon; give one with --icon");
        if (std::optional<std::string> problem = icon_image_problem(*own)) {
            throw ToolError(what + ": its icon " + *problem + "; give one with --icon");
        }
        icon = std::string(*own);
    }

    // The version block names the file as it is written (MyApp.exe).
    const std::optional<std::u16string> original_filename = utf8_to_utf16(display_path(request.output.filename()));
    if (!original_filename) throw ToolError("the output " + quoted(request.output) + " is not named in UTF-8");
    // A manifest of the user's replaces the made one whole: the manifest name and code page from
    // the settings are not merged into it.
    const std::string manifest_text = request.manifest_file
                                          ? read_manifest_file(*request.manifest_file)
                                          : make_manifest(settings.manifest_name, settings.utf8_code_page);

    std::optional<StagingFolder> staging;
    if (request.sign_command) {
        // Both checks of the command come before the staging folder is made, so a refused command
        // leaves no folder to clear away. The folder then has to last until the launcher itself is
        // signed near the end.
        if (std::optional<std::string> problem = sign_template_problem(*request.sign_command)) {
            throw ToolError(*problem);
        }
        if (std::optional<std::string> problem = quoted_placeholder_problem(*request.sign_command)) {
            throw ToolError(*problem);
        }
        staging.emplace();
    }
    BuildSummary summary;
    if (main_entry) summary.flavour_warning = flavour_warning(*main_entry, image.subsystem == kSubsystemConsole);
    // With BundleSource::None neither branch below runs: the bundle stays empty, bundle_bytes is
    // 0, and neither a bundle nor a bill of materials is added to the resources.
    std::string bundle;
    if (request.source == BundleSource::Folder) {
        bundle = pack_folder(request, staging ? &*staging : nullptr, summary);
    } else if (request.source == BundleSource::File) {
        bundle = read_file_bytes(request.bundle_file);
        summary.inputs.push_back(request.bundle_file);
    }
    summary.inputs.push_back(request.launcher);
    if (request.icon) summary.inputs.push_back(*request.icon);
    if (request.manifest_file) summary.inputs.push_back(*request.manifest_file);
    summary.bundle_bytes = bundle.size();

    SettingsBlockValues values;
    values.company = settings.company;
    values.version_text = settings.version_text;
    values.unpack_template = settings.unpack_template;
    values.product = settings.product;
    values.warm_start = request.warm_start;
    values.in_place = request.in_place;
    values.main_entry = main_entry ? main_entry->kind : MainEntryKind::Library;
    // A program always gets Restricted here, since an explicit choice for one was refused above.
    values.dll_search = request.dll_search.value_or(DllSearch::Restricted);
    values.progress = request.progress;
    // The store of a warm start is named by this: a launcher with another
    // bundle never reuses the files of this one.
    values.bundle_identity = content_hash_of(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size());
    // The identity above is taken from the bundle as packed, so files signed anew give another
    // identity when their bytes differ. The block is patched before replace_resources builds the
    // new launcher from this image; a later change to the image would not reach the output.
    write_settings_block(image.bytes, block, values);

    const std::string group = make_icon_group(static_cast<uint32_t>(icon.size()));
    const std::string version = make_version_block(settings, *original_filename);
    const std::string manifest = manifest_text;
    std::vector<ResourceData> resources = {
        {kIconType, kResourceId, icon},
        {kIconGroupType, kResourceId, group},
        {kVersionType, kResourceId, version},
        {kManifestType, kResourceId, manifest},
    };
    // Declared outside the branch so that the text is still there when replace_resources reads the
    // list.
    std::string bill_of_materials;
    if (request.source != BundleSource::None) {
        resources.push_back({kBundleResourceType, kBundleResourceId, bundle});
        // Made from the bundle as packed (signed copies included), as
        // verify reads it back.
        const LauncherComponent component{settings.product, settings.company, settings.version_text, *original_filename};
        try {
            bill_of_materials = cyclonedx_document(component, inspect_bundle(bundle, "the bundle"));
        } catch (const ToolError&) {
            // A bundle file is embedded as it is, also one that does not
            // decode (the launcher's refusal of it is worth testing); such a
            // launcher has nothing to list, and doctor says so.
            if (request.source != BundleSource::File) throw;
        }
        // Empty means that inspect_bundle or cyclonedx_document refused a ready-made bundle file;
        // the launcher then goes out with its bundle but without this resource.
        if (!bill_of_materials.empty()) {
            resources.push_back({kBillOfMaterialsResourceType, kBillOfMaterialsResourceId, bill_of_materials});
        }
    }
    std::string launcher = replace_resources(image, resources, what);
    // The last change to the bytes: a signature covers the settings and resources, so altering
    // either afterwards would break it.
    if (staging) {
        launcher = sign_launcher(launcher, display_path(request.output.filename()), *request.sign_command, *staging);
    }
    // Needs the complete list of inputs, and can still refuse a name here while the output is
    // untouched. The file itself is written after the output.
    const std::optional<std::string> depfile = request.depfile ? std::optional(depfile_text(request.output, summary.inputs))
                                                               : std::nullopt;
    write_output(request.output, launcher, request.launcher);
    if (depfile) write_depfile(*request.depfile, *depfile);
    summary.launcher_bytes = launcher.size();
    return summary;
}

LauncherInfo read_launcher_info(const fs::path& path) {
    return read_launcher_info(read_file_bytes(path), quoted(path));
}

LauncherInfo read_launcher_info(std::string bytes, const std::string& what) {
    // The image takes over the bytes and lives only as long as this call. What find_resource
    // returns is a view, so bundle and document are copied into info rather than kept as views.
    const PeImage image = read_pe_image(std::move(bytes), what);
    const size_t block = find_settings_block(image, what);
    LauncherInfo info;
    info.console = image.subsystem == kSubsystemConsole;
    info.settings = read_settings_block(image.bytes, block);
    if (std::optional<std::string_view> version = find_resource(image, kVersionType, kResourceId, what)) {
        info.version_block = read_version_block(*version);
    }
    if (std::optional<std::string_view> manifest = find_resource(image, kManifestType, kResourceId, what)) {
        // The name of the assembly identity, the first name="..." of the text.
        const std::string_view text = *manifest;
        const size_t identity = text.find("<assemblyIdentity");
        // A failed search passes npos on to the next, so one test at the end covers all three. The
        // 6 is the length of name=" with its quote: found at 40, with the closing quote at 51, it
        // gives the 5 characters from 46, such as MyApp.
        const size_t name = identity == std::string_view::npos ? identity : text.find("name=\"", identity);
        const size_t end = name == std::string_view::npos ? name : text.find('"', name + 6);
        info.manifest_name = end == std::string_view::npos ? std::string("(unnamed)")
                                                           : std::string(text.substr(name + 6, end - name - 6));
        // The element the tool writes for --code-page, or a manifest of the
        // user's that says the same.
        const size_t code_page = text.find("<activeCodePage");
        // Finds the end of the opening tag, past an xmlns attribute if there is one. The five
        // characters right after it are compared, so UTF-8</activeCodePage> counts as UTF-8. The
        // npos test must come first, since npos + 1 wraps to 0 and would compare the start of the
        // manifest.
        const size_t value = code_page == std::string_view::npos ? code_page : text.find('>', code_page);
        info.utf8_code_page = value != std::string_view::npos &&
                              same_ignoring_ascii_case(std::string(text.substr(value + 1, 5)).c_str(), "utf-8");
    }
    info.has_icon = find_resource(image, kIconType, kResourceId, what).has_value();
    if (std::optional<std::string_view> bundle = find_bundle_resource(image, what)) {
        info.bundle = std::string(*bundle);
    }
    if (std::optional<std::string_view> bill = find_bill_of_materials(image, what)) {
        info.bill_of_materials = std::string(*bill);
    }
    return info;
}

LauncherComponent launcher_component(const LauncherInfo& info) {
    // These fields must match the component build_launcher makes, or an untouched launcher would
    // fail check_bill_of_materials. The file name stays empty without a version block.
    LauncherComponent component{info.settings.product, info.settings.company, info.settings.version_text, {}};
    if (info.version_block) component.file_name = version_string(*info.version_block, u"OriginalFilename");
    return component;
}

BillOfMaterialsCheck check_bill_of_materials(const LauncherInfo& info, const std::string& where) {
    BillOfMaterialsCheck check;
    // An empty problem therefore also comes back for a launcher without a bundle, even if it
    // carries a document; callers that need to tell the cases apart must look at info.bundle.
    if (!info.bundle) return check;
    check.files = inspect_bundle(*info.bundle, where);
    check.expected = cyclonedx_document(launcher_component(info), check.files);
    // The comparison is byte for byte, so a change in how cyclonedx_document words or orders its
    // output makes launchers built before it report a mismatch.
    if (!info.bill_of_materials) {
        check.problem = "it carries no bill of materials";
    } else if (*info.bill_of_materials != check.expected) {
        check.problem = "its bill of materials does not match its bundle";
    }
    return check;
}

}  // namespace packer
