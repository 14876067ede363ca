// build and pack: the commands that write a launcher or a bundle.
#include <cstdio>
#include <system_error>

#include "packer/build/build.h"
#include "packer/build/signing.h"
#include "packer/bundle/folder_scan.h"
#include "packer/bundle/pack.h"
#include "packer/cli/command_lines.h"
#include "packer/cli/commands.h"
#include "packer/cli/option_reader.h"
#include "packer/cli/output.h"
#include "packer/files/depfile.h"
#include "packer/files/file_io.h"
#include "packer/files/platform.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// The ready launcher of the flavour, as installed with this tool: beside it
// (a Windows folder, the build tree) or in ../share/onefile/ (a Unix
// prefix); or in `launcher_dir` when one is given.
fs::path installed_launcher(bool console, const std::string& launcher_dir) {
    // The flavour decides only the file name. The same name is then looked for in each candidate
    // place, so a console and a GUI launcher can lie side by side.
    const std::string name = console ? "onefile-launcher-console.exe" : "onefile-launcher-gui.exe";
    if (!launcher_dir.empty()) {
        const fs::path candidate = path_argument(launcher_dir) / name;
        // The error_code form does not throw when the folder is absent or cannot be read. Such a
        // case counts as "not a regular file", and the user gets the message below, which names
        // the folder as it was typed.
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) {
            throw EnvironmentError("no ready launcher '" + name + "' in '" + launcher_dir + "'");
        }
        return candidate;
    }
    const fs::path own = own_executable_path();
    if (own.empty()) throw EnvironmentError("cannot tell where this tool is installed; give --launcher");
    const fs::path dir = own.parent_path();
    // The order matters when both exist: the launcher beside the tool wins over the one under
    // share.
    const fs::path candidates[] = {dir / name, dir / ".." / "share" / "onefile" / name};
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        // Normalizing folds the ".." without touching the disk: /usr/bin/../share/onefile/NAME
        // becomes /usr/share/onefile/NAME.
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    throw EnvironmentError("no ready launcher '" + name + "' beside '" + display_path(own) + "' or in '" +
                    display_path((dir / ".." / "share" / "onefile").lexically_normal()) + "'; give --launcher");
}

// On standard error, whatever --quiet says: a launcher that carries an old
// copy of itself is a mistake the user wants to hear about.
void warn_about_earlier_outputs(const PackSummary& summary) {
    for (const std::u16string& name : summary.earlier_outputs) {
        std::fprintf(stderr, "%s: warning: '%s' is a bundle or launcher made by %s, perhaps an earlier output; it is "
                             "packed like any other file\n",
                     kToolName, utf16_to_utf8(name).c_str(), kToolName);
    }
}

// On standard error, whatever --quiet says, like the warning above.
void warn_about_missing_imports(const std::vector<MissingImport>& missing) {
    for (const MissingImport& import : missing) {
        std::fprintf(stderr, "%s: warning: '%s' imports '%s', which is neither in the folder nor a system DLL\n",
                     kToolName, utf16_to_utf8(import.importer).c_str(), import.dll.c_str());
    }
}

// With a folder, 12 signed files and 3 that already had a signature, this gives "signed 12 PE
// files (3 packed with the signature they came with) and the launcher". Without a folder it is
// just "signed the launcher".
std::string signing_text(const SigningSummary& signing, bool with_folder) {
    std::string text = "signed";
    if (with_folder) {
        text += " " + with_separators(signing.signed_files) + " PE file" + (signing.signed_files == 1 ? "" : "s");
        if (signing.already_signed > 0) {
            text += " (" + with_separators(signing.already_signed) + " packed with the signature they came with)";
        }
        text += " and";
    }
    return text + " the launcher";
}

}  // namespace

// Completes the parsed request, has build_launcher do the work and then reports from its summary.
// The main entry must be inspected before the launcher is chosen, because its subsystem is the
// default flavour. Nothing is caught here, so an exception skips the warnings and the closing
// line.
int run_build(const CommandWords& args) {
    BuildCommand command = parse_build(args);
    BuildRequest& request = command.request;
    // A program picks the launcher of its own subsystem unless told otherwise.
    request.main_entry = inspect_main_entry(request);
    // The optional is tested before it is read. A library, or no main entry at all, leaves this
    // false, which leads to the GUI launcher unless the request names a flavour.
    const bool console_program = request.main_entry && request.main_entry->kind == MainEntryKind::Program &&
                                 request.main_entry->console_program;
    // A launcher file given by name is taken as it is: then neither the flavour nor launcher_dir
    // plays a part in the choice. Otherwise a flavour set in the request wins over the one found
    // in the program.
    request.launcher = command.launcher.empty()
                           ? installed_launcher(request.console.value_or(console_program), command.launcher_dir)
                           : path_argument(command.launcher);
    // Progress is asked for only when standard error is a terminal, so a redirected log does not
    // ask for it.
    request.pack.progress = !command.quiet && is_terminal(stderr);
    if (!command.depfile.empty()) request.depfile = path_argument(command.depfile);
    const BuildSummary summary = build_launcher(request);
    warn_about_earlier_outputs(summary.pack);
    // Whatever --quiet says: the launcher will not behave as the program does.
    if (summary.flavour_warning) std::fprintf(stderr, "%s: warning: %s\n", kToolName, summary.flavour_warning->c_str());
    warn_about_missing_imports(summary.missing_imports);
    // Whatever --quiet says, once per build: two applications left with the
    // same names would remove each other's store at every start.
    if (request.warm_start != WarmStartMode::Off && !request.settings.product) {
        // Each doubled percent sign prints as one, so the user reads %LOCALAPPDATA%. The company
        // and product shown fall back to defaults, the product's being derived from the output
        // path.
        std::fprintf(stderr, "%s: note: no --product given: the warm-start store is named after the output, "
                             "%%LOCALAPPDATA%%\\onefile\\warm-start\\%s\\%s\\ (a start removes the product's other "
                             "bundles there); give --product to choose the name\n",
                     kToolName, request.settings.company.value_or(ONEFILE_DEFAULT_COMPANY_NAME).c_str(),
                     default_product_name(request.output).c_str());
    }
    if (!command.quiet) {
        // This text stands when the source is neither a folder nor a file. File counts and input
        // sizes are given only for a folder; for a ready bundle just its own size is told.
        std::string what = "no bundle";
        if (request.source == BundleSource::Folder) {
            what = counted(summary.pack.files, "file") + ", " + with_separators(summary.pack.input_bytes) +
                   " bytes, packed into " + with_separators(summary.bundle_bytes);
        } else if (request.source == BundleSource::File) {
            what = "a bundle of " + with_separators(summary.bundle_bytes) + " bytes";
        }
        if (request.sign_command) what += ", " + signing_text(summary.signing, request.source == BundleSource::Folder);
        std::printf("%s: built %s: %s bytes (%s)\n", kToolName, command.output.c_str(),
                    with_separators(summary.launcher_bytes).c_str(), what.c_str());
    }
    return kExitSuccess;
}

// The steps depend on their order: check the output, scan, put the main library first, note the
// inputs, sign, check the depfile text, write the bundle and last the depfile.
int run_pack(const CommandWords& args) {
    PackCommand command = parse_pack(args);
    const fs::path folder = path_argument(command.folder);
    // Refused before the scan, so a wrong output path costs no work and writes nothing. An output
    // inside the folder would be an input of the next pack.
    refuse_output_inside_folder(path_argument(command.output), folder);
    std::vector<FolderEntry> entries = scan_folder(folder);
    // The first place has a meaning: the commands that read a bundle back take entry 0 as its main
    // entry.
    put_main_library_first(entries, command.main_library, folder);
    // The folders are inputs beside the files, since adding or removing a file changes its
    // folder's time. The sources are noted before signing, so the depfile names the files as they
    // were scanned, whatever signing does to the entries.
    std::vector<fs::path> inputs = folders_of_tree(folder);
    for (const FolderEntry& entry : entries) inputs.push_back(entry.source);
    command.options.progress = !command.quiet && is_terminal(stderr);
    // Declared outside the block below so that it lives until pack_bundle has read the entries;
    // inside the block it would be destroyed before packing. It is created only when there is a
    // signing command.
    std::optional<StagingFolder> staging;
    SigningSummary signing;
    if (command.sign_command) {
        staging.emplace();
        signing = sign_pe_entries(entries, *command.sign_command, *staging);
    }
    // Checked before the bundle is written: a refused name leaves nothing.
    const std::string depfile = command.depfile.empty() ? std::string() : depfile_text(path_argument(command.output), inputs);
    const PackSummary summary = pack_bundle(entries, path_argument(command.output), command.options);
    warn_about_earlier_outputs(summary);
    // Written after pack_bundle has returned, so a pack that throws writes no depfile for an
    // output it did not finish.
    if (!command.depfile.empty()) write_depfile(path_argument(command.depfile), depfile);
    if (!command.quiet) {
        // An input of zero bytes gives 0.0 instead of a division by zero. The 100.0 comes first so
        // that the whole sum is done in floating point: 2,500 bytes from 10,000 give 25.0.
        const double ratio = summary.input_bytes > 0 ? 100.0 * summary.bundle_bytes / summary.input_bytes : 0.0;
        std::printf("%s: packed %s, %s bytes, into %s: %s bytes (%.1f%% of the input)\n", kToolName,
                    counted(summary.files, "file").c_str(), with_separators(summary.input_bytes).c_str(),
                    command.output.c_str(), with_separators(summary.bundle_bytes).c_str(), ratio);
        if (command.sign_command) {
            std::printf("%s: %s PE file%s signed, %s packed with the signature they came with\n", kToolName,
                        with_separators(signing.signed_files).c_str(), signing.signed_files == 1 ? "" : "s",
                        with_separators(signing.already_signed).c_str());
        }
    }
    return kExitSuccess;
}

}  // namespace packer
