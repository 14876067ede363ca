// onefile-pack: turns an application folder into the bundle a launcher
// carries, and reads bundles back. See usage_text for the commands.
#include <zstd.h>

#include <cstdio>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "packer/build.h"
#include "packer/bundle_records.h"
#include "packer/extract.h"
#include "packer/folder_scan.h"
#include "packer/list_verify.h"
#include "packer/pack.h"
#include "packer/pe_image.h"
#include "packer/platform.h"
#include "packer/signature.h"
#include "packer/signing.h"
#include "packer/tool_error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace packer;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the command ran and failed, or found differences
constexpr int kExitUsage = 2;    // the command line is wrong
constexpr char kToolName[] = "onefile-pack";

constexpr char kUsageText[] = R"(Usage:
  onefile-pack build <app-folder> <main-library> -o <app.exe> [options]
  onefile-pack pack <app-folder> <main-library> -o <bundle> [options]
  onefile-pack list <app.exe|bundle>
  onefile-pack verify <app.exe|bundle> [<app-folder>]
  onefile-pack extract <app.exe|bundle> <folder>
  onefile-pack info <app.exe>
  onefile-pack --help

build    Makes the launcher of an application: packs the folder as pack does
         and writes a copy of a ready launcher that carries the bundle, the
         icon, the version block, the manifest and the settings below. No
         compiler is needed. The launcher is written under a temporary name
         and renamed into place; on any error no output is left behind.
  -o, --output <app.exe>   the launcher to write (required)
  --console                the console launcher, for command-line programs
                           (default: the GUI launcher, which opens no window)
  --launcher <file>        the ready launcher to start from (default: the one
                           installed with this tool, found beside it or in
                           ../share/onefile/)
  --icon <file>            a 256 x 256, 32-bit PNG, or an .ico holding one
                           (default: the ready launcher's icon)
  --company <text>         {COMPANY} and the version block (default "Qavrin")
  --version <a.b.c.d>      {VERSION} and the version block (default 1.0.0.0)
  --product <text>         the version block's product name (default
                           "Onefile Application")
  --manifest-name <name>   the manifest's assembly name (default: company and
                           product, letters, digits and dots only)
  --unpack-template <text> the unpack folder (default
                           {TEMP}\onefile_{PID}_{TIME}); it must hold {PID}
                           and {TIME} and must not name {PROGRAM},
                           {PROGRAM_BASE} or {PROGRAM_DIR}
  --warm-start[=verify]    keep the unpacked files in a per-user store and give
                           each later run hard links to them instead of
                           decoding again (each run still gets a folder of
                           its own); =verify also checks every file's
                           contents at each start (default: off)
  --in-place               with --warm-start: run the application straight
                           from the store in the launcher's own process (no
                           run folder, no second process); its folder is then
                           read-only and shared by all its runs
  --bundle <file>          instead of a folder: embed this bundle as it is
  --no-bundle              instead of a folder: no bundle at all
  --sign-command <template>
                           signs a copy of every unsigned PE file of the
                           folder before packing, and the launcher last
                           (see Signing below)
  and the options of pack (--level, --fast, --no-checksum, --quiet).
  Refused, with the file or setting named: a launcher that is not one of
  this tool's or that is already signed (sign the result instead), a
  setting longer than the launcher holds, a malformed version, an unusable
  template, an icon of another size or depth, an output that is an input.

pack     Writes the bundle of an application folder: every file in it, the
         main library first, the others sorted by name, so the same folder
         always gives the same bytes. <main-library> is the path of the
         application's main DLL inside the folder, with / or \ between its
         parts. Names are stored relative to the folder with \ between their
         parts. The bundle is written under a temporary name and renamed into
         place once complete; on any error no bundle is left behind.
  -o, --output <bundle>  the bundle file to write (required)
  --level <n>            compression level, 1 to 22 (default 19, for releases)
  --fast                 compression level 3, for development builds
  --no-checksum          leave out the content checksum; without it the
                         launcher cannot tell a damaged bundle from a good one
  --quiet                no progress line and no summary line
  --sign-command <template>
                         signs a copy of every unsigned PE file of the folder
                         before packing (see Signing below)
  Refused, with the file named: a file whose name is longer than 1023 UTF-16
  code units or has characters or parts Windows cannot use in a file name
  (< > : " / \ | ? *, control characters, a trailing dot or space, device
  names such as CON or NUL, . and ..), two names that differ only in letter
  case, links to folders, broken links and files that are not regular files.
  A link to a file is packed as a copy of that file. Empty folders are left out.
  On a terminal a progress line (files and bytes done, rate) shows for packs
  that take more than a moment; the last line sums up the files, input bytes,
  bundle bytes and ratio.

list     Shows each entry of a bundle or of a launcher's bundle (size in
         bytes, then name), checking the whole bundle, checksums included,
         on the way.

verify   Reports on a launcher (or a bundle): whether the launcher carries a
         signature and whether it covers the whole file, whether the bundle
         decodes and its checksum holds, and which PE files inside it carry a
         signature. Only structure and coverage are checked: whether the
         certificate is trusted is for the platform to judge (signtool verify
         /pa, osslsigncode verify). With a folder it also checks that the
         bundle holds exactly the folder's files, with the same names and
         bytes, and lists every difference. Exit status 1 for bytes after the
         certificate table, a certificate table inside the image, a damaged
         bundle or a difference.

extract  Unpacks a bundle (or a launcher's) into a folder that is missing or
         empty. A bundle with a name the launcher would refuse (escaping the
         folder, a drive or device name) is refused before anything is
         written.

info     Shows what a launcher carries: its flavour, its settings, its
         version block and manifest name, and its bundle's size, entry count
         and checksum state.

Signing: the template is a command line of your own that signs one file,
naming it as {in} and, when the signer writes a new file, that file as {out};
the tool puts in the quoted paths and runs it with /bin/sh -c (on Windows with
the command processor). For example
  --sign-command 'osslsigncode sign -pkcs12 cert.pfx -readpass pass.txt -in {in} -out {out}'
  --sign-command "signtool sign /fd sha256 /f cert.pfx {in}"
It runs on staged copies, never on the folder's files; a library that is
already signed is packed as it is. Keys and passwords never pass through
this tool. A command that fails, writes nothing or leaves the file unsigned
stops the build with its output and exit status, and no output is left.

Exit status: 0 on success, 1 when the command fails or verify finds a
difference, 2 when the command line is wrong.
)";

struct UsageError {
    std::string message;
};

std::string with_separators(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

fs::path path_argument(const std::string& text) {
    return fs::u8path(text);
}

struct PackCommand {
    std::string folder;
    std::string main_library;
    std::string output;
    PackOptions options;
    std::optional<std::string> sign_command;
    bool quiet = false;
};

int parse_level(const std::string& text) {
    char* end = nullptr;
    const long level = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || level < 1 || level > ZSTD_maxCLevel()) {
        throw UsageError{"--level takes a number from 1 to " + std::to_string(ZSTD_maxCLevel()) + ", not '" + text +
                         "'"};
    }
    return static_cast<int>(level);
}

// The value of "--name=value" when `arg` has that form.
bool inline_value(const std::string& arg, const std::string& name, std::string& value) {
    const std::string prefix = name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

void check_sign_template(const std::optional<std::string>& sign_command) {
    if (!sign_command) return;
    if (std::optional<std::string> problem = sign_template_problem(*sign_command)) throw UsageError{*problem};
}

// The options that pack and build share: how to compress, how to sign and
// how much to say.
struct SharedOptions {
    PackOptions& pack;
    std::optional<std::string>& sign_command;
    bool& quiet;
};

// Takes args[i] (and its value, moving i past it) when it is one of the
// shared options; false when it is not.
bool take_shared_option(const std::vector<std::string>& args, size_t& i, const SharedOptions& options) {
    const std::string& arg = args[i];
    std::string inline_text;
    if (arg == "--sign-command" || arg == "--level") {
        if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
        const std::string& value = args[++i];
        if (arg == "--level") {
            options.pack.level = parse_level(value);
        } else {
            options.sign_command = value;
        }
    } else if (inline_value(arg, "--sign-command", inline_text)) {
        options.sign_command = inline_text;
    } else if (inline_value(arg, "--level", inline_text)) {
        options.pack.level = parse_level(inline_text);
    } else if (arg == "--fast") {
        options.pack.level = kFastLevel;
    } else if (arg == "--no-checksum") {
        options.pack.checksum = false;
    } else if (arg == "--quiet" || arg == "-q") {
        options.quiet = true;
    } else {
        return false;
    }
    return true;
}

PackCommand parse_pack(const std::vector<std::string>& args) {
    PackCommand command;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string inline_text;
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "-o" || arg == "--output") {
            command.output = value();
        } else if (inline_value(arg, "--output", inline_text)) {
            command.output = inline_text;
        } else if (take_shared_option(args, i, {command.options, command.sign_command, command.quiet})) {
            continue;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option '" + arg + "'"};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) throw UsageError{"pack takes an application folder and its main library"};
    if (command.output.empty()) throw UsageError{"pack needs -o <bundle>"};
    check_sign_template(command.sign_command);
    command.folder = positional[0];
    command.main_library = positional[1];
    return command;
}

struct BuildCommand {
    BuildRequest request;
    std::string output;
    std::string launcher;
    bool quiet = false;
};

BuildCommand parse_build(const std::vector<std::string>& args) {
    BuildCommand command;
    BuildRequest& request = command.request;
    std::vector<std::string> positional;
    bool no_bundle = false;
    std::string bundle;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string inline_text;
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        // Every option that takes a value, in both spellings.
        const std::pair<const char*, std::string*> texts[] = {
            {"--output", &command.output}, {"--launcher", &command.launcher}, {"--bundle", &bundle}};
        const std::pair<const char*, std::optional<std::string>*> settings[] = {
            {"--company", &request.settings.company},
            {"--version", &request.settings.version},
            {"--product", &request.settings.product},
            {"--manifest-name", &request.settings.manifest_name},
            {"--unpack-template", &request.settings.unpack_template}};
        bool taken = false;
        for (const auto& [name, target] : texts) {
            if (arg == name || (arg == "-o" && target == &command.output)) {
                *target = value();
                taken = true;
            } else if (inline_value(arg, name, inline_text)) {
                *target = inline_text;
                taken = true;
            }
        }
        for (const auto& [name, target] : settings) {
            if (arg == name) {
                *target = value();
                taken = true;
            } else if (inline_value(arg, name, inline_text)) {
                *target = inline_text;
                taken = true;
            }
        }
        if (taken || take_shared_option(args, i, {request.pack, request.sign_command, command.quiet})) continue;
        if (arg == "--icon") {
            request.icon = path_argument(value());
        } else if (inline_value(arg, "--icon", inline_text)) {
            request.icon = path_argument(inline_text);
        } else if (arg == "--console") {
            request.console = true;
        } else if (arg == "--warm-start") {
            request.warm_start = WarmStartMode::On;
        } else if (arg == "--warm-start=verify") {
            request.warm_start = WarmStartMode::Verify;
        } else if (arg == "--in-place") {
            request.in_place = true;
        } else if (arg == "--no-bundle") {
            no_bundle = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option '" + arg + "'"};
        } else {
            positional.push_back(arg);
        }
    }
    if (command.output.empty()) throw UsageError{"build needs -o <app.exe>"};
    if (request.in_place && request.warm_start == WarmStartMode::Off) {
        throw UsageError{"--in-place runs the application from the warm-start store: give --warm-start too"};
    }
    check_sign_template(request.sign_command);
    if (no_bundle || !bundle.empty()) {
        if (no_bundle && !bundle.empty()) throw UsageError{"give --bundle or --no-bundle, not both"};
        if (!positional.empty()) throw UsageError{"build takes no folder with --bundle or --no-bundle"};
        request.source = no_bundle ? BundleSource::None : BundleSource::File;
        request.bundle_file = path_argument(bundle);
    } else {
        if (positional.size() != 2) throw UsageError{"build takes an application folder and its main library"};
        request.folder = path_argument(positional[0]);
        request.main_library = positional[1];
    }
    request.output = path_argument(command.output);
    return command;
}

// The ready launcher of the flavour, as installed with this tool: beside it
// (a Windows folder, the build tree) or in ../share/onefile/ (a Unix prefix).
fs::path installed_launcher(bool console) {
    const std::string name = console ? "onefile-launcher-console.exe" : "onefile-launcher-gui.exe";
    const fs::path own = own_executable_path();
    if (own.empty()) throw ToolError("cannot tell where this tool is installed; give --launcher");
    const fs::path dir = own.parent_path();
    const fs::path candidates[] = {dir / name, dir / ".." / "share" / "onefile" / name};
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    throw ToolError("no ready launcher '" + name + "' beside '" + display_path(own) + "' or in '" +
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

int run_build(const std::vector<std::string>& args) {
    BuildCommand command = parse_build(args);
    BuildRequest& request = command.request;
    request.launcher =
        command.launcher.empty() ? installed_launcher(request.console.value_or(false)) : path_argument(command.launcher);
    request.pack.progress = !command.quiet && is_terminal(stderr);
    const BuildSummary summary = build_launcher(request);
    warn_about_earlier_outputs(summary.pack);
    if (!command.quiet) {
        std::string what = "no bundle";
        if (request.source == BundleSource::Folder) {
            what = with_separators(summary.pack.files) + " files, " + with_separators(summary.pack.input_bytes) +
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

int run_pack(const std::vector<std::string>& args) {
    PackCommand command = parse_pack(args);
    const fs::path folder = path_argument(command.folder);
    refuse_output_inside_folder(path_argument(command.output), folder);
    std::vector<FolderEntry> entries = scan_folder(folder);
    put_main_library_first(entries, command.main_library, folder);
    command.options.progress = !command.quiet && is_terminal(stderr);
    std::optional<StagingFolder> staging;
    SigningSummary signing;
    if (command.sign_command) {
        staging.emplace(path_argument(command.output));
        signing = sign_pe_entries(entries, *command.sign_command, *staging);
    }
    const PackSummary summary = pack_bundle(entries, path_argument(command.output), command.options);
    warn_about_earlier_outputs(summary);
    if (!command.quiet) {
        const double ratio = summary.input_bytes > 0 ? 100.0 * summary.bundle_bytes / summary.input_bytes : 0.0;
        std::printf("%s: packed %s files, %s bytes, into %s: %s bytes (%.1f%% of the input)\n", kToolName,
                    with_separators(summary.files).c_str(), with_separators(summary.input_bytes).c_str(),
                    command.output.c_str(), with_separators(summary.bundle_bytes).c_str(), ratio);
        if (command.sign_command) {
            std::printf("%s: %s PE file%s signed, %s packed with the signature they came with\n", kToolName,
                        with_separators(signing.signed_files).c_str(), signing.signed_files == 1 ? "" : "s",
                        with_separators(signing.already_signed).c_str());
        }
    }
    return kExitSuccess;
}

std::vector<std::string> positionals(const std::vector<std::string>& args, size_t wanted, const char* what) {
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option '" + arg + "'"};
    }
    if (args.size() != wanted) throw UsageError{what};
    return args;
}

int run_list(const std::vector<std::string>& args) {
    const std::vector<std::string> names = positionals(args, 1, "list takes one bundle");
    const BundleContents contents = read_bundle(path_argument(names[0]));
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) {
        std::printf("%15s  %s\n", with_separators(entry.size).c_str(), utf16_to_utf8(entry.name).c_str());
        total += entry.size;
    }
    for (const BundleEntry& entry : contents.entries) {
        if (!entry.name_problem.empty()) {
            std::printf("warning: '%s': %s\n", utf16_to_utf8(entry.name).c_str(), entry.name_problem.c_str());
        }
    }
    std::printf("%s entries, %s bytes, in %s bytes (%s frame%s%s%s)\n", with_separators(contents.entries.size()).c_str(),
                with_separators(total).c_str(), with_separators(contents.bundle_bytes).c_str(),
                with_separators(contents.frames).c_str(), contents.frames == 1 ? "" : "s",
                contents.checksummed ? ", checksummed" : ", without checksum",
                contents.has_trailer ? "" : ", no trailer");
    return kExitSuccess;
}

// The launcher's own signature: printed, and whether it fails verify.
bool report_launcher_signature(const std::string& bytes, const std::string& name) {
    const std::optional<PeSignature> signature = read_pe_signature(bytes, bytes.size());
    if (!signature || !signature->present) {
        std::printf("signature:  none\n");
        return true;
    }
    bool good = true;
    std::string records;
    try {
        const std::vector<CertificateEntry> entries =
            read_certificate_entries(bytes, *signature, "'" + name + "'");
        for (const CertificateEntry& entry : entries) {
            records += (records.empty() ? "" : ", ") + certificate_type_name(entry.type);
        }
        records = with_separators(entries.size()) + " record" + (entries.size() == 1 ? "" : "s") + " (" + records + ")";
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        records = "records damaged";
        good = false;
    }
    std::printf("signature:  present: a certificate table of %s bytes at byte %s, %s\n",
                with_separators(signature->table_size).c_str(), with_separators(signature->table_offset).c_str(),
                records.c_str());
    if (std::optional<std::string> problem = signature_coverage_problem(*signature)) {
        std::printf("coverage:   NOT the whole file: %s\n", problem->c_str());
        std::fprintf(stderr, "%s: error: '%s': %s\n", kToolName, name.c_str(), problem->c_str());
        good = false;
    } else {
        std::printf("coverage:   the whole file (no bytes after the certificate table)\n");
    }
    std::printf("trust:      not judged here: whether the certificate chain is trusted, and the digest itself, are\n"
                "            for the platform to check (signtool verify /pa, osslsigncode verify)\n");
    return good;
}

// The PE files inside the bundle and whether each carries a signature.
void report_inner_signatures(const BundleContents& contents) {
    size_t signed_count = 0;
    for (const BundlePeFile& file : contents.pe_files) signed_count += file.signature.present ? 1 : 0;
    std::printf("inside:     %s of %s PE file%s carr%s a signature\n", with_separators(signed_count).c_str(),
                with_separators(contents.pe_files.size()).c_str(), contents.pe_files.size() == 1 ? "" : "s",
                signed_count == 1 ? "ies" : "y");
    for (const BundlePeFile& file : contents.pe_files) {
        const std::string name = utf16_to_utf8(file.name);
        if (!file.signature.present) {
            std::printf("  not signed  %s\n", name.c_str());
        } else if (std::optional<std::string> problem = signature_coverage_problem(file.signature)) {
            std::printf("  signed      %s (but %s)\n", name.c_str(), problem->c_str());
        } else {
            std::printf("  signed      %s\n", name.c_str());
        }
    }
}

int run_verify(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option '" + arg + "'"};
    }
    if (args.empty() || args.size() > 2) {
        throw UsageError{"verify takes a launcher or bundle, and optionally an application folder"};
    }
    const std::string& name = args[0];
    const fs::path path = path_argument(name);
    std::string where = "'" + name + "'";
    std::string bundle = read_file_bytes(path);
    bool good = true;
    if (looks_like_executable(bundle)) {
        const PeImage image = read_pe_image(std::move(bundle), where);
        good = report_launcher_signature(image.bytes, name);
        const std::optional<std::string_view> resource =
            find_resource(image, kBundleResourceType, kBundleResourceId, where);
        if (!resource) {
            std::printf("bundle:     none\n");
            if (args.size() == 2) throw ToolError(where + " is a launcher without a bundle");
            return good ? kExitSuccess : kExitFailure;
        }
        bundle = std::string(*resource);
        where = "the bundle of " + where;
    }

    BundleContents contents;
    std::vector<Difference> differences;
    try {
        if (args.size() == 2) {
            differences = verify_bundle_data(bundle, where, path_argument(args[1]), contents);
        } else {
            contents = read_bundle_data(bundle, where);
        }
    } catch (const ToolError& error) {
        std::printf("bundle:     DAMAGED: its frames do not decode or its checksum does not hold\n");
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitFailure;
    }
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) total += entry.size;
    std::printf("bundle:     %s entries, %s bytes; %s\n", with_separators(contents.entries.size()).c_str(),
                with_separators(total).c_str(),
                contents.checksummed ? "its checksum holds"
                                     : "it carries no checksum, so only its structure was checked");
    report_inner_signatures(contents);

    if (args.size() == 2) {
        for (const Difference& difference : differences) {
            std::fprintf(stderr, "%s: %s\n", kToolName, difference.text.c_str());
        }
        if (!differences.empty()) {
            std::fprintf(stderr, "%s: error: '%s' does not match '%s' (%s difference%s)\n", kToolName, name.c_str(),
                         args[1].c_str(), with_separators(differences.size()).c_str(),
                         differences.size() == 1 ? "" : "s");
            return kExitFailure;
        }
        std::printf("%s: '%s' matches '%s': %s files, main library '%s'\n", kToolName, name.c_str(), args[1].c_str(),
                    with_separators(contents.entries.size()).c_str(),
                    contents.entries.empty() ? "" : utf16_to_utf8(contents.entries[0].name).c_str());
    }
    return good ? kExitSuccess : kExitFailure;
}

int run_extract(const std::vector<std::string>& args) {
    const std::vector<std::string> names = positionals(args, 2, "extract takes a launcher or bundle and a folder");
    const BundleContents contents = extract_bundle(path_argument(names[0]), path_argument(names[1]));
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) total += entry.size;
    std::printf("%s: extracted %s files, %s bytes, into '%s'\n", kToolName,
                with_separators(contents.entries.size()).c_str(), with_separators(total).c_str(), names[1].c_str());
    return kExitSuccess;
}

std::string text(const std::u16string& wide) {
    return utf16_to_utf8(wide);
}

int run_info(const std::vector<std::string>& args) {
    const std::vector<std::string> names = positionals(args, 1, "info takes one launcher");
    const LauncherInfo info = read_launcher_info(path_argument(names[0]));
    std::printf("flavour:          %s\n", info.console ? "console" : "GUI");
    std::printf("company:          %s\n", text(info.company).c_str());
    std::printf("version text:     %s\n", text(info.version_text).c_str());
    std::printf("unpack template:  %s\n", text(info.unpack_template).c_str());
    std::printf("product:          %s\n", text(info.product).c_str());
    const char* warm = info.warm_start == WarmStartMode::Off  ? "off"
                       : info.warm_start == WarmStartMode::On ? "on"
                       : info.warm_start == WarmStartMode::Verify ? "verify"
                                                                  : "unknown";
    char identity[17];
    std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(info.bundle_identity));
    std::printf("warm start:       %s%s (bundle identity %s)\n", warm,
                info.in_place && info.warm_start != WarmStartMode::Off ? ", in place" : "", identity);
    if (info.version_block) {
        auto dotted = [](const std::array<uint16_t, 4>& v) {
            return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                   std::to_string(v[3]);
        };
        std::printf("version block:    file %s, product %s\n", dotted(info.version_block->file_version).c_str(),
                    dotted(info.version_block->product_version).c_str());
        for (const auto& [key, value] : info.version_block->strings) {
            std::printf("  %-16s%s\n", (text(key) + ":").c_str(), text(value).c_str());
        }
    } else {
        std::printf("version block:    none\n");
    }
    std::printf("manifest name:    %s\n", info.manifest_name.empty() ? "(no manifest)" : info.manifest_name.c_str());
    std::printf("icon:             %s\n", info.has_icon ? "yes" : "none");
    if (!info.bundle) {
        std::printf("bundle:           none\n");
        return kExitSuccess;
    }
    const BundleContents contents = read_bundle_data(*info.bundle, "the bundle of '" + names[0] + "'");
    std::printf("bundle:           %s bytes, %s entries, %s\n", with_separators(info.bundle->size()).c_str(),
                with_separators(contents.entries.size()).c_str(),
                contents.checksummed ? "checksummed (verified)" : "without checksum");
    if (!contents.entries.empty()) std::printf("main library:     %s\n", text(contents.entries[0].name).c_str());
    return kExitSuccess;
}

int run(const std::vector<std::string>& args) {
    try {
        if (args.empty()) throw UsageError{"no command given"};
        const std::string& command = args[0];
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kUsageText, stdout);
            return kExitSuccess;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        for (const std::string& arg : rest) {
            if (arg == "--help" || arg == "-h") {
                std::fputs(kUsageText, stdout);
                return kExitSuccess;
            }
        }
        if (command == "build") return run_build(rest);
        if (command == "pack") return run_pack(rest);
        if (command == "extract") return run_extract(rest);
        if (command == "info") return run_info(rest);
        if (command == "list") return run_list(rest);
        if (command == "verify") return run_verify(rest);
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: error: %s (see %s --help)\n", kToolName, error.message.c_str(), kToolName);
        return kExitUsage;
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitFailure;
    }
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16 and are handed on as UTF-8, the form every path
// takes inside the tool.
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring wide = argv[i];
        args.push_back(utf16_to_utf8(std::u16string(wide.begin(), wide.end())));
    }
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
