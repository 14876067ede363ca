// doctor: whether a launcher is ready to be released, as one line per
// finding. It reads only; nothing is written.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "packer/build/build.h"
#include "packer/build/release_facts.h"
#include "packer/cli/commands.h"
#include "packer/cli/option_reader.h"
#include "packer/cli/output.h"
#include "packer/files/digest.h"
#include "packer/files/file_io.h"
#include "packer/files/file_name_case.h"
#include "packer/files/json.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// PE files larger than this cannot be valid images (their sizes are 32-bit).
constexpr uint64_t kMaxLauncherBytes = UINT32_MAX;

// Used by check_bundle as the text of a warning when the launcher's main entry is a program.
constexpr char kProgramModeText[] =
    "an .exe is unpacked and started: application-control rules that allow only protected folders refuse it";

// Only Problem keeps a launcher from being ready; notes and warnings are shown but leave the
// verdict and the exit status alone.
enum class Level { Ok, Note, Warning, Problem };

// One line of the text report, or one object in the JSON findings.
struct Finding {
    Level level;
    std::string check;    // a short word for machines: "signature", "checksum", ...
    std::string subject;  // the file it is about
    std::string text;
};

// The word that starts a line of the text report. The longest has seven letters, so each fits the
// eight-character column run_doctor prints it in; a longer word would push its line out of step.
const char* level_word(Level level) {
    switch (level) {
        case Level::Ok: return "ok";
        case Level::Note: return "note";
        case Level::Warning: return "warning";
        case Level::Problem: return "PROBLEM";
    }
    // Reached only by a value that is none of the enumerators. Without a default case, a compiler
    // can warn when a new Level is not handled above.
    return "";
}

// The same levels for the JSON report, in lower case throughout: a Problem is "problem" here and
// "PROBLEM" in the text.
const char* level_json(Level level) {
    switch (level) {
        case Level::Ok: return "ok";
        case Level::Note: return "note";
        case Level::Warning: return "warning";
        case Level::Problem: return "problem";
    }
    return "";
}

// Collects findings in the order the checks run, which is also the order they are printed in.
// sha256 stays empty when examine gives up before reading the file, and both output forms test for
// that.
struct DoctorReport {
    std::vector<Finding> findings;
    std::string sha256;

    void add(Level level, std::string check, std::string subject, std::string text) {
        findings.push_back({level, std::move(check), std::move(subject), std::move(text)});
    }
    // Worked out from the findings on each call, so there is no separate verdict to keep in step.
    // A report without findings counts as ready.
    bool ready() const {
        for (const Finding& finding : findings) {
            if (finding.level == Level::Problem) return false;
        }
        return true;
    }
};

// Always eight digits, with zeros in front: 0x1A2B becomes "0x00001A2B". That is ten characters
// and the terminator, well within the buffer.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Puts ", " before each name but the first: {"a", "b"} gives "a, b", and an empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The findings every PE file gets: its signature, signer and time stamp,
// its checksum, and its sections. `signer` is the release's one signer,
// set by the first signed file.
void check_pe(const PeFacts& pe, const std::string& subject, std::optional<std::string>& signer, DoctorReport& report) {
    // The signature chain below yields exactly one finding per file, the first that applies: not
    // signed, not holding, another signer, no time stamp, or ok. The checksum and section checks
    // after it run whatever the signature says, so one file can bring several findings.
    const AuthenticodeCheck& signature = pe.signature;
    if (!signature.present) {
        report.add(Level::Problem, "signature", subject, "not signed");
    } else if (!signature.holds()) {
        report.add(Level::Problem, "signature", subject, "its signature does not hold: " + signature.problem);
    } else {
        // The facts are read in this branch alone, after holds() has said yes.
        const std::string& by = signature.facts->signer_subject;
        // The first file whose signature holds names the signer for the whole release, and later
        // files are measured against it. A file with no signature, or one that does not hold,
        // never sets it.
        if (!signer) signer = by;
        if (by != *signer) {
            report.add(Level::Problem, "signer", subject, "signed by " + by + ", not by the release's signer " + *signer);
        } else if (!signature.facts->timestamped) {
            report.add(Level::Problem, "timestamp", subject,
                       "signed by " + by + " without a time stamp: the signature ends with the certificate");
        } else {
            report.add(Level::Ok, "signature", subject, "signed by " + by + ", time-stamped");
        }
    }
    // Both values go into the finding, so the reader can tell the checksum the header states from
    // the one worked out over the file.
    if (!pe.checksum_correct()) {
        report.add(Level::Problem, "checksum", subject,
                   "its PE checksum is " + hex32(pe.stated_checksum) + ", the file's is " + hex32(pe.actual_checksum));
    }
    if (!pe.packer_sections.empty()) {
        report.add(Level::Problem, "packer", subject,
                   "sections of an executable packer (" + joined(pe.packer_sections) + "): antivirus engines distrust them");
    }
    if (!pe.writable_executable_sections.empty()) {
        report.add(Level::Problem, "sections", subject,
                   "sections both writable and executable (" + joined(pe.writable_executable_sections) + ")");
    }
}

// The launcher's version block: company, product, file version, and its
// OriginalFilename the file's own name.
void check_launcher_version(const PeFacts& pe, const std::string& file_name, DoctorReport& report) {
    // Without a version block there are no strings to look at, so this one finding stands for all
    // of them.
    if (!pe.version_block) {
        report.add(Level::Problem, "version", file_name, "no version block: anonymous executables are flagged more");
        return;
    }
    // Gathered first, so that a block lacking two strings gives one finding that names both.
    std::vector<std::string> missing;
    for (const char16_t* key : {u"CompanyName", u"ProductName", u"FileVersion"}) {
        if (version_string(*pe.version_block, key).empty()) missing.push_back(utf16_to_utf8(key));
    }
    if (!missing.empty()) {
        report.add(Level::Problem, "version", file_name, "its version block lacks " + joined(missing));
    }
    const std::u16string original = version_string(*pe.version_block, u"OriginalFilename");
    // Empty when the file's name cannot be turned into UTF-16; that counts as a mismatch. Both
    // names are case-folded before they are compared, as Windows file names ignore case: "App.exe"
    // matches "app.exe".
    const std::optional<std::u16string> own = utf8_to_utf16(file_name);
    if (!own || fold_file_name_case(original) != fold_file_name_case(*own)) {
        report.add(Level::Problem, "version", file_name,
                   "its version block's OriginalFilename is '" + utf16_to_utf8(original) +
                       "', not the file's name (rename the file, or build it under its release name)");
    } else if (missing.empty()) {
        // Reached when the name matches and no string is missing, so the three strings quoted here
        // are known not to be empty.
        report.add(Level::Ok, "version", file_name,
                   "version block complete: " + utf16_to_utf8(version_string(*pe.version_block, u"CompanyName")) + ", " +
                       utf16_to_utf8(version_string(*pe.version_block, u"ProductName")) + " " +
                       utf16_to_utf8(version_string(*pe.version_block, u"FileVersion")));
    }
}

void check_bundle(const LauncherInfo& info, const std::string& file_name, std::optional<std::string>& signer,
                  DoctorReport& report) {
    // The checks below all need the bundle, so a launcher without one stops here with a single
    // Problem.
    if (!info.bundle) {
        report.add(Level::Problem, "bundle", file_name, "carries no bundle: there is nothing to release");
        return;
    }
    BillOfMaterialsCheck bill;
    try {
        bill = check_bill_of_materials(info, "the bundle of '" + file_name + "'");
    } catch (const ToolError& error) {
        // A bundle that cannot be read becomes a finding instead of leaving doctor as an
        // exception, so the findings made so far are still reported. The rest is skipped, since it
        // works on bill.files.
        report.add(Level::Problem, "bundle", file_name, error.what());
        return;
    }
    // Tested before bill.problem, so a launcher with no bill of materials gets a warning and not a
    // Problem, whatever the comparison said.
    if (!info.bill_of_materials) {
        report.add(Level::Warning, "sbom", file_name,
                   "carries no bill of materials (made by an earlier onefile-pack: build it again)");
    } else if (!bill.problem.empty()) {
        report.add(Level::Problem, "sbom", file_name, bill.problem);
    } else {
        report.add(Level::Ok, "sbom", file_name, "its bill of materials matches its bundle");
    }
    size_t pe_files = 0;
    size_t unsigned_files = 0;
    for (const BundledFile& file : bill.files) {
        // Decided by the file's content, not its name. Other files count in neither total below.
        if (!file.starts_like_pe) continue;
        ++pe_files;
        // Names the launcher and the file within it, as in "app.exe:core.dll", so a finding on a
        // bundled file is not taken for one on the launcher.
        const std::string subject = file_name + ":" + utf16_to_utf8(file.name);
        if (!file.pe) {
            if (file.size > kMaxInspectedPeBytes) {
                report.add(Level::Warning, "size", subject,
                           "too large to look into (" + with_separators(file.size) + " bytes): not checked");
            }
            continue;
        }
        // Counts files with no signature at all. One that is there but does not hold is left to
        // check_pe, which reports it as a Problem.
        if (!file.pe->signature.present) ++unsigned_files;
        check_pe(*file.pe, subject, signer, report);
        // Milder than for the launcher itself: there a missing version block is a Problem, here a
        // warning that does not block the release.
        if (!file.pe->version_block) {
            report.add(Level::Warning, "version", subject, "no version block");
        }
    }
    if (info.settings.main_entry == MainEntryKind::Program) {
        report.add(Level::Warning, "program", file_name, kProgramModeText);
    }
    if (unsigned_files > 0) {
        report.add(Level::Warning, "smart-app-control", file_name,
                   with_separators(unsigned_files) + " of " + with_separators(pe_files) +
                       " PE files inside are unsigned: Smart App Control refuses unsigned code it knows nothing of");
    } else {
        report.add(Level::Ok, "smart-app-control", file_name,
                   "every PE file inside is signed (" + with_separators(pe_files) + ")");
    }
}

// Runs the checks from the outside in: size, launcher, then bundle. A file that is too large, or
// that cannot be read as a launcher, ends the examination early with a Problem, since the later
// checks need what the earlier steps read.
DoctorReport examine(const fs::path& path, const std::string& name) {
    DoctorReport report;
    const std::string file_name = display_path(path.filename());
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // Checked before reading, so that a huge file is not loaded into memory. If the size cannot be
    // found, no finding is made here and read_file_bytes is left to deal with the path.
    if (!error && size > kMaxLauncherBytes) {
        report.add(Level::Problem, "file", file_name,
                   "is " + with_separators(size) + " bytes, more than any Windows executable can be");
        return report;
    }
    std::string bytes = read_file_bytes(path);
    // The hash and the PE facts have to be taken before bytes is moved into read_launcher_info
    // below; after that its content can no longer be relied on.
    report.sha256 = sha256_hex(bytes);
    const std::optional<PeFacts> own = inspect_pe(bytes, "'" + name + "'");
    LauncherInfo info;
    try {
        info = read_launcher_info(std::move(bytes), "'" + name + "'");
    } catch (const ToolError& failure) {
        // The hash is already in the report by now, so it is still printed for a file that turns
        // out to be no launcher.
        report.add(Level::Problem, "launcher", file_name, failure.what());
        return report;
    }
    std::optional<std::string> signer;
    if (own) {
        // The launcher goes before its bundle, so when its own signature holds, its signer becomes
        // the one the bundled files are compared with. Otherwise the first bundled file with a
        // signature that holds sets it.
        check_pe(*own, file_name, signer, report);
        check_launcher_version(*own, file_name, report);
    }
    check_bundle(info, file_name, signer, report);
    return report;
}

}  // namespace

int run_doctor(const CommandWords& args) {
    bool json = false;
    std::vector<std::string> names;
    for (OptionReader in(args); !in.done(); in.next()) {
        if (in.flag("--json")) {
            json = true;
        } else if (in.is_option()) {
            in.refuse_unknown();
        } else {
            names.push_back(in.word());
        }
    }
    if (names.size() != 1) throw UsageError{"doctor takes one launcher"};
    const fs::path path = path_argument(names[0]);
    const DoctorReport report = examine(path, names[0]);
    // Taken once and used for the text, the JSON and the exit status, so the three cannot
    // disagree.
    const bool ready = report.ready();
    if (json) {
        std::vector<std::string> findings;
        for (const Finding& finding : report.findings) {
            // Each finding is turned into finished JSON text first; json_array then joins these
            // texts into the list.
            findings.push_back(JsonObject()
                                   .add("level", json_string(level_json(finding.level)))
                                   .add("check", json_string(finding.check))
                                   .add("file", json_string(finding.subject))
                                   .add("text", json_string(finding.text))
                                   .text());
        }
        // Written as a single line, with sha256 as null when the file was never hashed, so the key
        // is there in either case.
        std::printf("%s\n", JsonObject()
                                .add("file", json_string(names[0]))
                                .add("ready", json_bool(ready))
                                .add("findings", json_array(findings))
                                .add("sha256", report.sha256.empty() ? json_null() : json_string(report.sha256))
                                .text()
                                .c_str());
    } else {
        for (const Finding& finding : report.findings) {
            std::printf("%-8s %s: %s\n", level_word(finding.level), finding.subject.c_str(), finding.text.c_str());
        }
        if (!report.sha256.empty()) {
            // The line invites the reader to submit the file only when it is ready; otherwise the
            // same hash is labelled plainly "sha256". The column width is that of the findings
            // above.
            std::printf("%-8s %s: SHA-256 %s: the file to submit to antivirus vendors\n", ready ? "submit" : "sha256",
                        display_path(path.filename()).c_str(), report.sha256.c_str());
        }
        std::printf("%s: '%s' is %s\n", kToolName, names[0].c_str(),
                    ready ? "ready to release" : "NOT ready to release");
    }
    // The same in both output forms, so a script can go by the exit status without reading the
    // text.
    return ready ? kExitSuccess : kExitFailure;
}

}  // namespace packer
