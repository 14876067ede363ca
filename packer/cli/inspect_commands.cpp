// list, verify, extract and info: the commands that read a launcher or a
// bundle back.
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "common/bundle_format.h"
#include "packer/build/build.h"
#include "packer/bundle/extract.h"
#include "packer/bundle/list_verify.h"
#include "packer/cli/commands.h"
#include "packer/cli/option_reader.h"
#include "packer/cli/output.h"
#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_section.h"
#include "packer/pe/signature.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// The launcher's own signature: printed, and whether it fails verify.
bool report_launcher_signature(const std::string& bytes, const std::string& name) {
    // Returns false when the certificate records are damaged or the signature does not cover the
    // whole file; run_verify turns that into its exit status. A launcher with no signature returns
    // true, so being unsigned is shown but does not fail verify.
    const std::optional<PeSignature> signature = read_pe_signature(bytes, bytes.size());
    if (!signature || !signature->present) {
        std::printf("signature:  none\n");
        return true;
    }
    bool good = true;
    std::string records;
    // Damaged records do not end the report: the cause goes to standard error, a short remark
    // takes the place of the list, and the coverage is still examined. One run can so show both
    // faults.
    try {
        const std::vector<CertificateEntry> entries =
            read_certificate_entries(bytes, *signature, "'" + name + "'");
        for (const CertificateEntry& entry : entries) {
            records += (records.empty() ? "" : ", ") + certificate_type_name(entry.type);
        }
        // Wraps the list of type names just gathered with its count, as in "2 records (A, B)" or
        // "1 record (A)".
        records = with_separators(entries.size()) + " record" + (entries.size() == 1 ? "" : "s") + " (" + records + ")";
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        records = "records damaged";
        good = false;
    }
    std::printf("signature:  present: a certificate table of %s bytes at byte %s, %s\n",
                with_separators(signature->table_size).c_str(), with_separators(signature->table_offset).c_str(),
                records.c_str());
    // The reason goes to both streams: to standard output as part of the report, and to standard
    // error with the file's name, for those who watch errors alone.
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
    // Counted in a pass of its own, because the summary line comes before the list of files.
    size_t signed_count = 0;
    for (const BundlePeFile& file : contents.pe_files) signed_count += file.signature.present ? 1 : 0;
    // The noun follows the number of PE files and the verb the number signed: 1 of 3 gives "1 of 3
    // PE files carries a signature", 2 of 3 gives "2 of 3 PE files carry a signature".
    std::printf("inside:     %s of %s PE file%s carr%s a signature\n", with_separators(signed_count).c_str(),
                with_separators(contents.pe_files.size()).c_str(), contents.pe_files.size() == 1 ? "" : "s",
                signed_count == 1 ? "ies" : "y");
    for (const BundlePeFile& file : contents.pe_files) {
        const std::string name = utf16_to_utf8(file.name);
        if (!file.signature.present) {
            std::printf("  not signed  %s\n", name.c_str());
        } else if (std::optional<std::string> problem = signature_coverage_problem(file.signature)) {
            // A coverage problem of a bundled file is a remark on its line. This function returns
            // nothing, so what it finds has no effect on verify's exit status.
            std::printf("  signed      %s (but %s)\n", name.c_str(), problem->c_str());
        } else {
            std::printf("  signed      %s\n", name.c_str());
        }
    }
}

// Returns a temporary; calling c_str() on it within a printf call is sound, because it lives until
// the whole call is done. The pointer must not be kept beyond that.
std::string text(const std::u16string& wide) {
    return utf16_to_utf8(wide);
}

}  // namespace

int run_list(const CommandWords& args) {
    const std::vector<std::string> names = positionals(args, 1, "list takes one bundle");
    const BundleContents contents = read_bundle(path_argument(names[0]));
    // Adds up the sizes of the entries themselves; the closing line sets this beside bundle_bytes,
    // the size of the bundle that holds them.
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) {
        std::printf("%15s  %s\n", with_separators(entry.size).c_str(), utf16_to_utf8(entry.name).c_str());
        total += entry.size;
    }
    // A second pass, so that the warnings stand together after the list and are not lost among the
    // entries. They do not change the exit status.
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

// Takes a launcher or a bare bundle. For a launcher, the signature is reported first and the
// bundle is then taken out of its resources; from there both kinds go the same way. With a folder
// as second argument the content is compared with it as well. Success needs a sound launcher
// signature report, a bundle that reads, and no differences.
int run_verify(const CommandWords& args) {
    refuse_options(args);
    if (args.empty() || args.size() > 2) {
        throw UsageError{"verify takes a launcher or bundle, and optionally an application folder"};
    }
    const std::string& name = args[0];
    const fs::path path = path_argument(name);
    // Names what is being read in error messages; it is extended once the bundle has been taken
    // out of a launcher.
    std::string where = "'" + name + "'";
    std::string bundle = read_file_bytes(path);
    bool good = true;
    if (looks_like_executable(bundle)) {
        // The file's bytes move into the image here, so the signature is read from image.bytes and
        // no longer from bundle, which is filled again below.
        const PeImage image = read_pe_image(std::move(bundle), where);
        good = report_launcher_signature(image.bytes, name);
        const std::optional<std::string_view> resource =
            find_resource(image, kBundleResourceType, kBundleResourceId, where);
        if (!resource) {
            std::printf("bundle:     none\n");
            // With a folder to compare, a missing bundle is an error, since there is nothing to
            // compare it with. Without one, the signature alone decides the exit status.
            if (args.size() == 2) throw ToolError(where + " is a launcher without a bundle");
            return good ? kExitSuccess : kExitFailure;
        }
        // Copied, because the resource is a view and the image it was found in ends with this
        // block.
        bundle = std::string(*resource);
        where = "the bundle of " + where;
    }

    // Declared outside the try block because the report below needs both. Either call fills
    // contents: verify_bundle_data through its last argument, read_bundle_data through its result.
    BundleContents contents;
    std::vector<Difference> differences;
    try {
        if (args.size() == 2) {
            differences = verify_bundle_data(bundle, where, path_argument(args[1]), contents);
        } else {
            contents = read_bundle_data(bundle, where);
        }
    } catch (const ToolError& error) {
        // The report ends here, since there are no entries to count or list. The verdict goes to
        // standard output and the cause to standard error.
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
        // Every difference is listed before the summary error, so one run shows all that
        // verify_bundle_data found.
        for (const Difference& difference : differences) {
            std::fprintf(stderr, "%s: %s\n", kToolName, difference.text.c_str());
        }
        if (!differences.empty()) {
            std::fprintf(stderr, "%s: error: '%s' does not match '%s' (%s difference%s)\n", kToolName, name.c_str(),
                         args[1].c_str(), with_separators(differences.size()).c_str(),
                         differences.size() == 1 ? "" : "s");
            return kExitFailure;
        }
        // Printed even when the launcher's signature report was bad; the return below still gives
        // failure then. Entry 0 is the main library, and the test for an empty bundle keeps it
        // from being read when there is none.
        std::printf("%s: '%s' matches '%s': %s files, main library '%s'\n", kToolName, name.c_str(), args[1].c_str(),
                    with_separators(contents.entries.size()).c_str(),
                    contents.entries.empty() ? "" : utf16_to_utf8(contents.entries[0].name).c_str());
    }
    return good ? kExitSuccess : kExitFailure;
}

// The counts in the closing line come from what extract_bundle returns. There is no failure status
// here: errors leave as exceptions, so the line is printed only once the extraction has returned.
int run_extract(const CommandWords& args) {
    const std::vector<std::string> names = positionals(args, 2, "extract takes a launcher or bundle and a folder");
    const BundleContents contents = extract_bundle(path_argument(names[0]), path_argument(names[1]));
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) total += entry.size;
    std::printf("%s: extracted %s files, %s bytes, into '%s'\n", kToolName,
                with_separators(contents.entries.size()).c_str(), with_separators(total).c_str(), names[1].c_str());
    return kExitSuccess;
}

int run_info(const CommandWords& args) {
    const std::vector<std::string> names = positionals(args, 1, "info takes one launcher");
    const LauncherInfo info = read_launcher_info(path_argument(names[0]));
    std::printf("flavour:          %s\n", info.console ? "console" : "GUI");
    std::printf("company:          %s\n", text(info.settings.company).c_str());
    std::printf("version text:     %s\n", text(info.settings.version_text).c_str());
    std::printf("unpack template:  %s\n", text(info.settings.unpack_template).c_str());
    std::printf("product:          %s\n", text(info.settings.product).c_str());
    // The value comes from the launcher that was read, so one outside the three known modes is
    // shown as "unknown" and not refused.
    const char* warm = info.settings.warm_start == WarmStartMode::Off  ? "off"
                       : info.settings.warm_start == WarmStartMode::On ? "on"
                       : info.settings.warm_start == WarmStartMode::Verify ? "verify"
                                                                  : "unknown";
    // Sixteen hexadecimal digits and the terminator. Leading zeros are kept, so 0x2a is shown as
    // 000000000000002a and identities line up when compared.
    char identity[17];
    std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(info.settings.bundle_identity));
    // The setting is shown only together with warm start, the same rule parse_build holds
    // --in-place to.
    const bool in_place = info.settings.in_place && info.settings.warm_start != WarmStartMode::Off;
    std::printf("warm start:       %s%s (bundle identity %s)\n", warm, in_place ? ", in place" : "", identity);
    if (info.version_block) {
        auto dotted = [](const std::array<uint16_t, 4>& v) {
            return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                   std::to_string(v[3]);
        };
        std::printf("version block:    file %s, product %s\n", dotted(info.version_block->file_version).c_str(),
                    dotted(info.version_block->product_version).c_str());
        for (const auto& [key, value] : info.version_block->strings) {
            // The colon is joined to the key before padding, so it stays next to the key and the
            // values line up behind it. A key longer than the column pushes its value to the right
            // but is not cut.
            std::printf("  %-16s%s\n", (text(key) + ":").c_str(), text(value).c_str());
        }
    } else {
        std::printf("version block:    none\n");
    }
    std::printf("manifest name:    %s\n", info.manifest_name.empty() ? "(no manifest)" : info.manifest_name.c_str());
    std::printf("icon:             %s\n", info.has_icon ? "yes" : "none");
    if (!info.bundle) {
        // Unlike in verify with a folder, a launcher without a bundle is an ordinary answer here
        // and gives success.
        std::printf("bundle:           none\n");
        return kExitSuccess;
    }
    // Reads the whole bundle, not just its size. If that fails, the exception leaves after the
    // lines above have been printed.
    const BundleContents contents = read_bundle_data(*info.bundle, "the bundle of '" + names[0] + "'");
    std::printf("bundle:           %s bytes, %s entries, %s\n", with_separators(info.bundle->size()).c_str(),
                with_separators(contents.entries.size()).c_str(),
                contents.checksummed ? "checksummed (verified)" : "without checksum");
    // The main library is the bundle's first entry, so the line is left out when the bundle has no
    // entries.
    if (!contents.entries.empty()) std::printf("main library:     %s\n", text(contents.entries[0].name).c_str());
    return kExitSuccess;
}

}  // namespace packer
