// list, verify, extract and info: the commands that read a launcher or a
// bundle back.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "common/bundle_format.h"
#include "packer/build/build.h"
#include "packer/bundle/extract.h"
#include "packer/bundle/list_verify.h"
#include "packer/bundle/machine_copy_look.h"
#include "packer/cli/commands.h"
#include "packer/files/json.h"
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

// What a reading command reports: lines of text, or with --json one JSON
// object printed at the end.
struct Report {
    // Set by take_json_flag, which therefore has to run before the first say().
    bool json = false;
    // Filled in both modes, so the commands add to it without asking which one is on; print_json
    // decides whether it is shown.
    JsonObject object;

    // A line of the text report; nothing with --json.
    void say(const char* format, ...) {
        // With --json standard output has to hold the one object and nothing else. Names read from
        // files are passed as arguments for %s and not as the format, where a '%' in them would be
        // taken for a conversion.
        if (json) return;
        va_list values;
        va_start(values, format);
        std::vprintf(format, values);
        va_end(values);
    }
    void print_json() const {
        if (json) std::printf("%s\n", object.text().c_str());
    }
};

// The words of a reading command with its --json taken out.
CommandWords take_json_flag(const CommandWords& args, Report& report) {
    // The flag may stand anywhere among the words and may be repeated. It has to be taken out
    // before positionals or refuse_options sees the words, since they would refuse it as an
    // unknown option.
    CommandWords rest;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            report.json = true;
        } else {
            rest.push_back(arg);
        }
    }
    return rest;
}

std::string json_text16(const std::u16string& text) {
    return json_string(utf16_to_utf8(text));
}

// The launcher's own signature: printed, and whether it fails verify.
bool report_launcher_signature(const std::string& bytes, const std::string& name, Report& report) {
    // `bytes` is the whole file, so its length is also the file size that the signature is read
    // against.
    const std::optional<PeSignature> signature = read_pe_signature(bytes, bytes.size());
    if (!signature || !signature->present) {
        report.say("signature:  none\n");
        report.object.add("signature", json_null());
        // True means that verify has nothing against the launcher, so an unsigned one passes.
        // False is kept for damaged records and for a signature that does not cover the whole
        // file.
        return true;
    }
    bool good = true;
    std::string records;
    std::vector<std::string> record_types;
    JsonObject json;
    json.add("table_offset", json_number(signature->table_offset)).add("table_size", json_number(signature->table_size));
    // Damaged records are reported and remembered in `good`, but do not end the function: the
    // coverage is still judged and the JSON still gets its keys.
    try {
        const std::vector<CertificateEntry> entries =
            read_certificate_entries(bytes, *signature, "'" + name + "'");
        for (const CertificateEntry& entry : entries) {
            // The names are joined first and wrapped afterwards, so two entries A and B end up as
            // "2 records (A, B)".
            records += (records.empty() ? "" : ", ") + certificate_type_name(entry.type);
            record_types.push_back(json_string(certificate_type_name(entry.type)));
        }
        records = with_separators(entries.size()) + " record" + (entries.size() == 1 ? "" : "s") + " (" + records + ")";
    } catch (const ToolError& error) {
        // Errors go to standard error in both modes, which keeps the JSON on standard output
        // whole.
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        records = "records damaged";
        good = false;
    }
    // After a failure the list is given as null, so that a partly filled or empty one is not read
    // as the full set of records.
    json.add("records", good ? json_array(record_types) : json_null());
    report.say("signature:  present: a certificate table of %s bytes at byte %s, %s\n",
                with_separators(signature->table_size).c_str(), with_separators(signature->table_offset).c_str(),
                records.c_str());
    // An empty optional means that the signature covers the file. This check and the one above can
    // each clear `good`, and neither sets it back to true.
    const std::optional<std::string> problem = signature_coverage_problem(*signature);
    json.add("covers_whole_file", json_bool(!problem)).add("coverage_problem", problem ? json_string(*problem) : json_null());
    // text() is taken here, after the last add to `json`, so that the coverage keys are part of
    // it.
    report.object.add("signature", json.text());
    if (problem) {
        report.say("coverage:   NOT the whole file: %s\n", problem->c_str());
        std::fprintf(stderr, "%s: error: '%s': %s\n", kToolName, name.c_str(), problem->c_str());
        good = false;
    } else {
        report.say("coverage:   the whole file (no bytes after the certificate table)\n");
    }
    report.say("trust:      not judged here: whether the certificate chain is trusted, and the digest itself, are\n"
                "            for the platform to check (signtool verify /pa, osslsigncode verify)\n");
    return good;
}

// The PE files inside the bundle and whether each carries a signature.
void report_inner_signatures(const BundleContents& contents, Report& report) {
    // Counted in a pass of its own because the heading with the total is printed before the files.
    size_t signed_count = 0;
    for (const BundlePeFile& file : contents.pe_files) signed_count += file.signature.present ? 1 : 0;
    // The verb follows the number of signed files and the noun the number of all PE files: "1 of 5
    // PE files carries a signature", but "2 of 5 PE files carry a signature".
    report.say("inside:     %s of %s PE file%s carr%s a signature\n", with_separators(signed_count).c_str(),
                with_separators(contents.pe_files.size()).c_str(), contents.pe_files.size() == 1 ? "" : "s",
                signed_count == 1 ? "ies" : "y");
    std::vector<std::string> files;
    for (const BundlePeFile& file : contents.pe_files) {
        const std::string name = utf16_to_utf8(file.name);
        // Coverage is asked only of a file that has a signature. An unsigned one gets a null
        // problem too, and the "signed" key tells the two apart. A problem found here is shown but
        // does not make verify fail, as this function returns nothing.
        const std::optional<std::string> problem =
            file.signature.present ? signature_coverage_problem(file.signature) : std::nullopt;
        if (!file.signature.present) {
            report.say("  not signed  %s\n", name.c_str());
        } else if (problem) {
            report.say("  signed      %s (but %s)\n", name.c_str(), problem->c_str());
        } else {
            report.say("  signed      %s\n", name.c_str());
        }
        files.push_back(JsonObject()
                            .add("name", json_string(name))
                            .add("signed", json_bool(file.signature.present))
                            .add("coverage_problem", problem ? json_string(*problem) : json_null())
                            .text());
    }
    report.object.add("pe_files", json_array(files));
}

// The launcher's bill of materials held against its bundle: whether it
// fails verify.
bool report_bill_of_materials(const std::optional<LauncherInfo>& launcher, const std::string& where, Report& report) {
    // There is something to compare only when the file is a launcher, has a bundle and carries a
    // bill of materials. Otherwise the check passes: the JSON gets null, and the text line appears
    // only for a launcher, not for a bare bundle.
    if (!launcher || !launcher->bundle || !launcher->bill_of_materials) {
        if (launcher) report.say("bill of materials: none\n");
        report.object.add("bill_of_materials", json_null());
        return true;
    }
    // The result tells success by an empty `problem`. As with the launcher's signature, true from
    // this function means that verify may still pass.
    const BillOfMaterialsCheck check = check_bill_of_materials(*launcher, where);
    report.object.add("bill_of_materials", JsonObject()
                                               .add("matches", json_bool(check.problem.empty()))
                                               .add("problem", check.problem.empty() ? json_null()
                                                                                     : json_string(check.problem))
                                               .text());
    if (!check.problem.empty()) {
        report.say("bill of materials: DOES NOT match the bundle\n");
        std::fprintf(stderr, "%s: error: %s: %s\n", kToolName, where.c_str(), check.problem.c_str());
        return false;
    }
    report.say("bill of materials: matches the bundle (%s files)\n", with_separators(check.files.size()).c_str());
    return true;
}

std::string text(const std::u16string& wide) {
    return utf16_to_utf8(wide);
}

const char* kind_name(MainEntryKind kind) {
    // Any kind other than Program is called a library.
    return kind == MainEntryKind::Program ? "program" : "library";
}

// The bundle's first entry with its kind, for the JSON of info and verify;
// null for an empty bundle.
std::string main_entry_json(const BundleContents& contents, std::optional<MainEntryKind> kind) {
    // Entry 0 exists only in a bundle that has entries, so the empty case has to be answered
    // first. A known entry can still have a null kind: a bare bundle has no launcher settings to
    // say what it is.
    if (contents.entries.empty()) return json_null();
    return JsonObject()
        .add("name", json_text16(contents.entries[0].name))
        .add("kind", kind ? json_string(kind_name(*kind)) : json_null())
        .text();
}

}  // namespace

// Reads the bundle once and reports from the contents. A doubtful entry name gives a warning but
// does not change the exit status.
int run_list(const CommandWords& all_args) {
    Report report;
    const CommandWords args = take_json_flag(all_args, report);
    const std::vector<std::string> names = positionals(args, 1, "list takes one bundle");
    const BundleContents contents = read_bundle(path_argument(names[0]));
    uint64_t total = 0;
    std::vector<std::string> entries;
    for (const BundleEntry& entry : contents.entries) {
        // The column of 15 places holds sizes up to 999,999,999,999 in line. A longer one pushes
        // its row to the right and is not cut.
        report.say("%15s  %s\n", with_separators(entry.size).c_str(), utf16_to_utf8(entry.name).c_str());
        total += entry.size;
        entries.push_back(JsonObject()
                              .add("name", json_text16(entry.name))
                              .add("size", json_number(entry.size))
                              .add("name_problem", entry.name_problem.empty() ? json_null()
                                                                              : json_string(entry.name_problem))
                              .text());
    }
    // A second pass, so that the warnings stand together after the table. The JSON has the same
    // text in each entry's "name_problem".
    for (const BundleEntry& entry : contents.entries) {
        if (!entry.name_problem.empty()) {
            report.say("warning: '%s': %s\n", utf16_to_utf8(entry.name).c_str(), entry.name_problem.c_str());
        }
    }
    // For instance "3 entries, 1,500 bytes, in 700 bytes (1 frame, checksummed)": first the sum of
    // the entries' sizes, then the size of the bundle itself. A note about the trailer is added
    // only when there is none.
    report.say("%s entries, %s bytes, in %s bytes (%s frame%s%s%s)\n", with_separators(contents.entries.size()).c_str(),
               with_separators(total).c_str(), with_separators(contents.bundle_bytes).c_str(),
               with_separators(contents.frames).c_str(), contents.frames == 1 ? "" : "s",
               contents.checksummed ? ", checksummed" : ", without checksum",
               contents.has_trailer ? "" : ", no trailer");
    report.object.add("file", json_string(names[0]))
        .add("entries", json_array(entries))
        .add("total_bytes", json_number(total))
        .add("bundle_bytes", json_number(contents.bundle_bytes))
        .add("frames", json_number(contents.frames))
        .add("checksummed", json_bool(contents.checksummed))
        .add("trailer", json_bool(contents.has_trailer));
    report.print_json();
    return kExitSuccess;
}

// Checks from the outside in: the launcher's signature, the bundle's data, the signatures inside,
// the bill of materials and, when given, the folder. Some failures only clear `good` so that the
// later checks still report; a damaged bundle ends the command, as nothing after it could be
// judged.
int run_verify(const CommandWords& all_args) {
    Report report;
    const CommandWords args = take_json_flag(all_args, report);
    // positionals() wants one exact number of words, while here one or two are right, so the
    // options are refused apart from the count.
    refuse_options(args);
    if (args.empty() || args.size() > 2) {
        throw UsageError{"verify takes a launcher or bundle, and optionally an application folder"};
    }
    const std::string& name = args[0];
    const fs::path path = path_argument(name);
    // The subject of the messages. It starts as the quoted file name and becomes "the bundle of
    // ..." once the bundle has been taken out of a launcher.
    std::string where = "'" + name + "'";
    // Holds the whole file at first. For a launcher it is moved into the image and later replaced
    // by the bundle found inside, so from there on both kinds of input take the same path.
    std::string bundle = read_file_bytes(path);
    bool good = true;
    // Stays empty for a bare bundle and for an executable whose launcher settings cannot be read;
    // the reports then speak of an "entry" with no kind.
    std::optional<MainEntryKind> kind;
    // Has to look at `bundle` before it is moved into the image below.
    report.object.add("file", json_string(name)).add("launcher", json_bool(looks_like_executable(bundle)));
    // Each return below goes through here, so that "ok" agrees with the exit status and the JSON
    // is printed once, after the last key. An exception that leaves the function does not pass
    // here.
    auto finish = [&](int status) {
        report.object.add("ok", json_bool(status == kExitSuccess));
        report.print_json();
        return status;
    };
    std::optional<LauncherInfo> launcher;  // a launcher of ours, whose bill of materials is checked
    if (looks_like_executable(bundle)) {
        // The string is given away to the image, which spares a copy of the whole file. `bundle`
        // must not be read again until it is assigned anew below; until then the bytes are in
        // image.bytes.
        const PeImage image = read_pe_image(std::move(bundle), where);
        good = report_launcher_signature(image.bytes, name, report);
        try {
            launcher = read_launcher_info(image.bytes, where);
        } catch (const ToolError&) {
            // Not one of ours (no settings block): there is no bill of materials to check.
        }
        // Just the launcher's settings tell a program from a library; the bundle's entries are not
        // asked.
        if (launcher) kind = launcher->settings.main_entry;
        const std::optional<std::string_view> resource =
            find_bundle_resource(image, where);
        // A launcher without a bundle can still pass, with the result of its signature as the
        // status. When a folder was given there is nothing to compare it with, so that case is an
        // error.
        if (!resource) {
            report.say("bundle:     none\n");
            if (args.size() == 2) throw ToolError(where + " is a launcher without a bundle");
            report.object.add("bundle", json_null()).add("main_entry", json_null());
            return finish(good ? kExitSuccess : kExitFailure);
        }
        // Copied because the view must not outlive `image`, which is destroyed at the end of this
        // block.
        bundle = std::string(*resource);
        where = "the bundle of " + where;
    }

    // Declared outside the try because the reports below need it. Either call fills it:
    // read_bundle_data by its result, verify_bundle_data through its last argument.
    BundleContents contents;
    std::vector<Difference> differences;
    try {
        if (args.size() == 2) {
            // Compares and reads in one call. The differences are kept and reported only after the
            // bundle's own checks, so the output begins alike with and without a folder.
            differences = verify_bundle_data(bundle, where, path_argument(args[1]), contents);
        } else {
            contents = read_bundle_data(bundle, where);
        }
    } catch (const ToolError& error) {
        // Ends the checks, since there are no contents to report on. This line names the kind of
        // trouble, while the exact message goes to standard error and into the JSON. An earlier
        // good signature does not help: the status is a failure.
        report.say("bundle:     DAMAGED: its frames do not decode or its checksum does not hold\n");
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        report.object.add("bundle", JsonObject().add("damaged", json_bool(true)).add("error", json_string(error.what())).text())
            .add("main_entry", json_null());
        return finish(kExitFailure);
    }
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) total += entry.size;
    report.say("bundle:     %s entries, %s bytes; %s\n", with_separators(contents.entries.size()).c_str(),
               with_separators(total).c_str(),
               contents.checksummed ? "its checksum holds"
                                    : "it carries no checksum, so only its structure was checked");
    // "damaged" is written in this case as well as in the damaged one, so a reader of the JSON can
    // test one key whenever a bundle is there.
    report.object.add("bundle", JsonObject()
                                    .add("damaged", json_bool(false))
                                    .add("entries", json_number(contents.entries.size()))
                                    .add("total_bytes", json_number(total))
                                    .add("checksummed", json_bool(contents.checksummed))
                                    .text());
    report.object.add("main_entry", main_entry_json(contents, kind));
    report_inner_signatures(contents, report);
    // Can only clear `good`, so an earlier failure of the launcher's signature is kept.
    if (!report_bill_of_materials(launcher, where, report)) good = false;

    if (args.size() != 2) {
        // Null says that no folder was compared, which differs from an object whose "differences"
        // list is empty.
        report.object.add("folder", json_null());
        return finish(good ? kExitSuccess : kExitFailure);
    }
    std::vector<std::string> difference_texts;
    std::vector<std::string> signed_copies;
    for (const Difference& difference : differences) {
        // Each difference goes to standard error, with --json too; the JSON repeats it in its
        // list.
        std::fprintf(stderr, "%s: %s\n", kToolName, difference.text.c_str());
        difference_texts.push_back(json_string(difference.text));
    }
    // Signed copies are not differences: they are told to the user but do not make the comparison
    // fail.
    for (const std::u16string& copy : contents.signed_copies) {
        report.say("%s: signed copy of %s: the bundle's file is the folder's, signed\n", kToolName,
                   utf16_to_utf8(copy).c_str());
        signed_copies.push_back(json_text16(copy));
    }
    report.object.add("folder", JsonObject()
                                    .add("path", json_string(args[1]))
                                    .add("matches", json_bool(differences.empty()))
                                    .add("differences", json_array(difference_texts))
                                    .add("signed_copies", json_array(signed_copies))
                                    .text());
    // A mismatch fails by itself, whatever `good` says. The closing error gives the count, as the
    // single differences are already printed above.
    if (!differences.empty()) {
        std::fprintf(stderr, "%s: error: '%s' does not match '%s' (%s difference%s)\n", kToolName, name.c_str(),
                     args[1].c_str(), with_separators(differences.size()).c_str(), differences.size() == 1 ? "" : "s");
        return finish(kExitFailure);
    }
    // The kind may be unknown and the bundle empty, so "entry" and an empty name stand in. The
    // converted name is a temporary that lives until the call ends, which is long enough for its
    // c_str().
    report.say("%s: '%s' matches '%s': %s, main %s '%s'\n", kToolName, name.c_str(), args[1].c_str(),
               counted(contents.entries.size(), "file").c_str(), kind ? kind_name(*kind) : "entry",
               contents.entries.empty() ? "" : utf16_to_utf8(contents.entries[0].name).c_str());
    // A matching folder does not undo an earlier failure: a bad signature or bill of materials
    // still decides the status.
    return finish(good ? kExitSuccess : kExitFailure);
}

// Takes no options: the words go straight to positionals(), so even --json is refused here as
// unknown. The count and the sum of sizes come from the contents that the extraction returns.
int run_extract(const CommandWords& args) {
    const std::vector<std::string> names = positionals(args, 2, "extract takes a launcher or bundle and a folder");
    const BundleContents contents = extract_bundle(path_argument(names[0]), path_argument(names[1]));
    uint64_t total = 0;
    for (const BundleEntry& entry : contents.entries) total += entry.size;
    std::printf("%s: extracted %s, %s bytes, into '%s'\n", kToolName, counted(contents.entries.size(), "file").c_str(), with_separators(total).c_str(), names[1].c_str());
    return kExitSuccess;
}

namespace {

// Whether a machine copy lies beside the launcher and would be used: only a
// whole copy of this bundle is, and only where it and its folders up to the
// launcher's are administrators' alone, which the launcher judges at each
// start on the machine that runs it.
void report_machine_copy(Report& report, const std::filesystem::path& launcher, uint64_t identity) {
    // The identity from the launcher's settings is what tells a copy of this bundle from a copy of
    // another one.
    const MachineCopyLook look = look_at_machine_copy(launcher, identity);
    // The word for the JSON. Each case below other than None replaces it; for None it stays
    // unused, as the JSON then gets null.
    const char* state = "none";
    switch (look.state) {
        case MachineCopyLook::State::None:
            // Shows the root even when nothing is there, so the user learns which place was looked
            // at.
            report.say("machine copy:     none (%s)\n", display_path(look.root).c_str());
            break;
        case MachineCopyLook::State::AnotherBundle: {
            state = "another_bundle";
            std::string others;
            // Joins the names with ", ", with no comma before the first.
            for (const std::string& other : look.others) others += (others.empty() ? "" : ", ") + other;
            report.say("machine copy:     %s holds another bundle's (%s), not used\n", display_path(look.root).c_str(),
                       others.c_str());
            break;
        }
        case MachineCopyLook::State::Damaged:
            state = "damaged";
            report.say("machine copy:     %s is damaged (%s), not used\n", display_path(look.copy).c_str(),
                       look.problem.c_str());
            break;
        case MachineCopyLook::State::Whole:
            state = "whole";
            report.say("machine copy:     %s, whole, used where it and its folders are administrators' alone\n",
                       display_path(look.copy).c_str());
            break;
    }
    const bool present = look.state != MachineCopyLook::State::None;
    // "used" follows from the state alone. The condition on the folders' owners appears only in
    // the text line, because it is judged elsewhere, at the launcher's start.
    report.object.add("machine_copy", !present ? json_null()
                                                : JsonObject()
                                                      .add("path", json_string(display_path(look.copy)))
                                                      .add("state", json_string(state))
                                                      .add("used", json_bool(look.state == MachineCopyLook::State::Whole))
                                                      .add("problem", look.problem.empty() ? json_null()
                                                                                           : json_string(look.problem))
                                                      .text());
}

}  // namespace

// Prints each value twice over: as a text line through say() and as a key of the JSON, of which
// one is shown. The settings come first and the bundle last, since reading the bundle is the step
// that can fail late.
int run_info(const CommandWords& all_args) {
    Report report;
    const CommandWords args = take_json_flag(all_args, report);
    const std::vector<std::string> names = positionals(args, 1, "info takes one launcher");
    // Nothing is caught here, unlike in verify: a file whose launcher information cannot be read
    // ends the command before any line is printed.
    const LauncherInfo info = read_launcher_info(path_argument(names[0]));
    // Refers into `info`, which therefore has to stay alive and unchanged to the end.
    const SettingsBlockValues& settings = info.settings;
    report.say("flavour:          %s\n", info.console ? "console" : "GUI");
    report.say("company:          %s\n", text(settings.company).c_str());
    report.say("version text:     %s\n", text(settings.version_text).c_str());
    report.say("unpack template:  %s\n", text(settings.unpack_template).c_str());
    report.say("product:          %s\n", text(settings.product).c_str());
    // A value outside the known modes is shown as "unknown" and does not stop the rest of the
    // report.
    const char* warm = settings.warm_start == WarmStartMode::Off      ? "off"
                       : settings.warm_start == WarmStartMode::On     ? "on"
                       : settings.warm_start == WarmStartMode::Verify ? "verify"
                                                                      : "unknown";
    // Sixteen hex digits and the closing zero. The digits are padded, so an identity of 0x2a
    // prints as 000000000000002a.
    char identity[17];
    std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(settings.bundle_identity));
    // Being in place means something only with a warm start, so a set flag is reported as false
    // when the mode is Off.
    const bool in_place = settings.in_place && settings.warm_start != WarmStartMode::Off;
    report.say("warm start:       %s%s (bundle identity %s)\n", warm, in_place ? ", in place" : "", identity);
    const bool program = settings.main_entry == MainEntryKind::Program;
    report.say("main entry:       %s\n", program ? "program (started in place of the child)"
                                                : "library (run_code, called by the child)");
    // A program's process reads its own manifest and sets its own search:
    // what the launcher carries does not act on it.
    const char* search = program ? "program" : settings.dll_search == DllSearch::Classic ? "classic" : "restricted";
    const char* code_page = program ? "program" : info.utf8_code_page ? "utf-8" : "ansi";
    report.say("library search:   %s\n", program ? "the program's own (set by the program, not by the launcher)" : search);
    report.say("code page:        %s\n", program ? "the program's own (its own manifest decides)"
                                       : info.utf8_code_page ? "utf-8 (the launcher's manifest declares it)"
                                                             : "the system's ANSI code page");
    const bool progress = settings.progress == ProgressFeedback::Shown;
    report.say("progress:         %s\n", progress ? "shown while a long unpack runs" : "off");
    // The JSON has short fixed words where the text has sentences. The identity goes in as a
    // string because many JSON readers hold numbers as doubles, which are exact only up to 2^53.
    report.object.add("file", json_string(names[0]))
        .add("flavour", json_string(info.console ? "console" : "gui"))
        .add("company", json_text16(settings.company))
        .add("version_text", json_text16(settings.version_text))
        .add("unpack_template", json_text16(settings.unpack_template))
        .add("product", json_text16(settings.product))
        .add("warm_start", json_string(warm))
        .add("in_place", json_bool(in_place))
        .add("main_entry", json_string(program ? "program" : "library"))
        .add("dll_search", json_string(search))
        .add("progress", json_bool(progress))
        .add("code_page", json_string(code_page))
        .add("bundle_identity", json_string(identity));
    if (info.version_block) {
        auto dotted = [](const std::array<uint16_t, 4>& v) {
            return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                   std::to_string(v[3]);
        };
        report.say("version block:    file %s, product %s\n", dotted(info.version_block->file_version).c_str(),
                   dotted(info.version_block->product_version).c_str());
        JsonObject strings;
        for (const auto& [key, value] : info.version_block->strings) {
            // The longest key (OriginalFilename) still gets its space.
            report.say("  %-17s %s\n", (text(key) + ":").c_str(), text(value).c_str());
            // The key goes in as plain UTF-8, while the value must already be JSON text, quotes
            // included.
            strings.add(text(key), json_text16(value));
        }
        report.object.add("version_block", JsonObject()
                                               .add("file_version", json_string(dotted(info.version_block->file_version)))
                                               .add("product_version",
                                                    json_string(dotted(info.version_block->product_version)))
                                               .add("strings", strings.text())
                                               .text());
    } else {
        report.say("version block:    none\n");
        report.object.add("version_block", json_null());
    }
    // An empty name stands for a launcher without a manifest: words in the text, null in the JSON.
    report.say("manifest name:    %s\n", info.manifest_name.empty() ? "(no manifest)" : info.manifest_name.c_str());
    report.say("icon:             %s\n", info.has_icon ? "yes" : "none");
    report.object.add("manifest_name", info.manifest_name.empty() ? json_null() : json_string(info.manifest_name))
        .add("icon", json_bool(info.has_icon));
    // Comes before the bundle is looked at, so the machine copy is reported even for a launcher
    // that has no bundle.
    report_machine_copy(report, path_argument(names[0]), settings.bundle_identity);
    // Having no bundle is a plain answer here and not an error. The early return has to print the
    // JSON itself, as the call at the end is not reached.
    if (!info.bundle) {
        report.say("bundle:           none\n");
        report.object.add("bundle", json_null());
        report.print_json();
        return kExitSuccess;
    }
    // The bundle is decoded here, not only measured. If that throws, the text lines above are
    // already out, but with --json nothing has been printed yet.
    const BundleContents contents = read_bundle_data(*info.bundle, "the bundle of '" + names[0] + "'");
    // The size is that of the packed bundle, not the sum of its entries as in list and verify.
    report.say("bundle:           %s bytes, %s entries, %s\n", with_separators(info.bundle->size()).c_str(),
               with_separators(contents.entries.size()).c_str(),
               contents.checksummed ? "checksummed (verified)" : "without checksum");
    // Entry 0 is the main one, and an empty bundle has none, so the line is left out.
    if (!contents.entries.empty()) {
        report.say("%s     %s\n", program ? "main program:" : "main library:", text(contents.entries[0].name).c_str());
    }
    // "main_library" holds the first entry's name even when it is a program; "main_entry" gives
    // the same name together with its kind.
    report.object.add("bundle", JsonObject()
                                    .add("bytes", json_number(info.bundle->size()))
                                    .add("entries", json_number(contents.entries.size()))
                                    .add("checksummed", json_bool(contents.checksummed))
                                    .add("main_library", contents.entries.empty() ? json_null()
                                                                                   : json_text16(contents.entries[0].name))
                                    .add("main_entry", main_entry_json(contents, settings.main_entry))
                                    .text());
    report.print_json();
    return kExitSuccess;
}

}  // namespace packer
