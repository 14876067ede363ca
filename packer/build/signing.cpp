/*
 * Runs a user-supplied signing command on staged copies and accepts the result after checking it.
 * sign_pe_entries handles a folder's files one by one and redirects each newly signed entry to its
 * staged result; sign_launcher does the same for a launcher held in memory and also compares the
 * result with the input. Both go through run_signing, which expands the template, runs the command
 * and finds the file it produced. The two template checks are separate functions that run_signing
 * does not call, so a caller has to apply them beforehand. The StagingFolder must outlive the use
 * of redirected entries.
 */
#include "packer/build/signing.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "packer/files/file_io.h"
#include "packer/files/platform.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/signature.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

constexpr char kInPlaceholder[] = "{in}";
constexpr char kOutPlaceholder[] = "{out}";
constexpr char kCommandOutputName[] = "sign-command-output.txt";
std::string quoted_for_command(const fs::path& path) {
    // No text means the path has a character that quoting cannot neutralise for the command
    // processor, so the path is refused here and never reaches a command line.
    const std::optional<std::string> text = shell_quoted_path(path);
    if (!text) {
        const std::string hazard = command_processor_hazard(display_path(path)).value_or("a character");
        throw ToolError("cannot hand " + quoted(path) + " to the signing command: the command processor would act on its " +
                        hazard + "; rename the file, or choose an output path without it");
    }
    return *text;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // A failure to make the folder needs no report of its own: the file then cannot be opened, and
    // the check at the end throws.
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check because buffered bytes may reach the disk only now; a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) throw EnvironmentError("cannot write " + quoted(path));
}

void copy_to(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    // This call overwrites the error of create_directories, so the copy's own outcome decides: a
    // folder that could not be made shows up as a failed copy.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) throw EnvironmentError("cannot copy " + quoted(from) + " to " + quoted(to) + ": " + error.message());
}

// The command's output, for the user to read above the tool's message.
void show_command_output(const fs::path& log) {
    std::error_code error;
    if (!fs::exists(log, error)) return;
    const std::string text = read_file_bytes(log);
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.back() != '\n') std::fputc('\n', stderr);
}

// Runs the command on `in`; the signed file is `out` when the template
// names one, else `in` itself, signed in place. `what` names the file for
// the user. Returns the signed file's path.
fs::path run_signing(const std::string& sign_template, const fs::path& in, const fs::path& out, const std::string& what,
                     const StagingFolder& staging) {
    // The template alone decides where the result is looked for: with {out} a new file must
    // appear, without it the input is expected to have changed in place.
    const bool writes_new_file = sign_template.find(kOutPlaceholder) != std::string::npos;
    std::error_code error;
    if (writes_new_file) {
        fs::create_directories(out.parent_path(), error);
        // Anything already at the output path goes first, so a command that exits with 0 but
        // writes nothing cannot pass off an older file as its result.
        fs::remove(out, error);
    }
    // Both paths are quoted even when the template has no {out}, so an output path that cannot be
    // quoted stops the run in either case.
    const std::string command = expand_sign_template(sign_template, quoted_for_command(in), quoted_for_command(out));
    const fs::path log = staging.path / kCommandOutputName;
    const CommandOutcome outcome = run_shell_command(command, log);
    if (!outcome.started || !outcome.exited || outcome.status != 0) {
        show_command_output(log);
        throw EnvironmentError("signing " + what + " failed: the signing command " + describe_outcome(outcome) + ": " +
                        command);
    }
    const fs::path result = writes_new_file ? out : in;
    // For signing in place this proves little, as the input exists already; the callers therefore
    // read the signature of the returned file themselves.
    if (!fs::is_regular_file(result, error) || fs::file_size(result, error) == 0) {
        show_command_output(log);
        throw EnvironmentError("signing " + what + " failed: the signing command wrote no output (" + quoted(result) +
                        "): " + command);
    }
    return result;
}

}  // namespace

std::optional<std::string> sign_template_problem(const std::string& sign_template) {
    if (sign_template.find(kInPlaceholder) == std::string::npos) {
        return std::string("the signing command must name the file to sign as {in} (and, when it writes a new file, "
                           "that file as {out})");
    }
    return std::nullopt;
}

std::optional<std::string> quoted_placeholder_problem(const std::string& sign_template) {
    // Quote characters are read plainly, as both the shell and the command
    // processor open and close them; a placeholder inside a quoted stretch
    // would put the tool's own quotes inside out.
    char open_quote = 0;
    // open_quote holds the character that opened the current stretch, or 0 outside one, and just
    // that character closes it. In "it's" {in} the apostrophe lies inside double quotes and opens
    // nothing, so {in} counts as bare; in "{in}" the match comes right after the opening quote and
    // is refused.
    for (size_t at = 0; at < sign_template.size(); ++at) {
        const char c = sign_template[at];
        if (open_quote != 0) {
            if (c == open_quote) {
                open_quote = 0;
                continue;
            }
            for (const char* placeholder : {kInPlaceholder, kOutPlaceholder}) {
                if (sign_template.compare(at, std::char_traits<char>::length(placeholder), placeholder) == 0) {
                    return std::string("the signing command puts quotes around ") + placeholder + "; write {in} and " +
                           "{out} bare, the tool quotes the paths itself";
                }
            }
        } else if (c == '"' || c == '\'') {
            open_quote = c;
        }
    }
    return std::nullopt;
}

std::string expand_sign_template(const std::string& sign_template, const std::string& in, const std::string& out) {
    std::string expanded;
    // A single pass from left to right that never rescans what it put in: an input path that
    // itself contains {out} is copied as it is, where two rounds of search and replace would
    // corrupt it.
    for (size_t at = 0; at < sign_template.size();) {
        // sizeof counts the terminating zero, so {in} gives 5 - 1 = 4 characters to compare and to
        // skip.
        if (sign_template.compare(at, sizeof kInPlaceholder - 1, kInPlaceholder) == 0) {
            expanded += in;
            at += sizeof kInPlaceholder - 1;
        } else if (sign_template.compare(at, sizeof kOutPlaceholder - 1, kOutPlaceholder) == 0) {
            expanded += out;
            at += sizeof kOutPlaceholder - 1;
        } else {
            expanded += sign_template[at++];
        }
    }
    return expanded;
}

// path is initialised from folder, which works because members are initialised in the order they
// are declared; folder has to stay declared before path.
StagingFolder::StagingFolder() : folder(user_temporary_folder() / "onefile-pack", "signing"), path(folder.path()) {}

SigningSummary sign_pe_entries(std::vector<FolderEntry>& entries, const std::string& sign_template,
                               const StagingFolder& staging) {
    SigningSummary summary;
    for (FolderEntry& entry : entries) {
        // Just the head of the file is read, so the full size is passed separately.
        const std::optional<PeSignature> signature = read_pe_signature(read_file_head(entry.source, kPeHeadBytes), entry.size);
        // Not a PE file: the entry keeps its source and is counted nowhere.
        if (!signature) continue;
        if (signature->present) {
            ++summary.already_signed;
            continue;
        }
        // The staged copies keep the entry's relative path, and so its name.
        const std::string name = utf16_to_utf8(entry.name);
        const fs::path relative = entry_relative_path(entry.name);
        const fs::path in = staging.path / "unsigned" / relative;
        const fs::path out = staging.path / "signed" / relative;
        copy_to(entry.source, in);
        const std::string what = "'" + name + "'";
        const fs::path result = run_signing(sign_template, in, out, what, staging);
        std::error_code error;
        const uint64_t size = fs::file_size(result, error);
        // Read afresh from the result, since an exit status of 0 does not prove that a signature
        // was added.
        const std::optional<PeSignature> after = read_pe_signature(read_file_head(result, kPeHeadBytes), size);
        if (!after || !after->present) {
            throw EnvironmentError("signing " + what + " failed: the signing command left " + quoted(result) +
                            (after ? " without a signature" : " not a Windows executable or library"));
        }
        // The entry changes after its result has passed. If a later entry throws, the earlier ones
        // already point into the staging folder.
        entry.source = result;
        entry.size = size;
        ++summary.signed_files;
    }
    return summary;
}

std::string sign_launcher(const std::string& launcher, const std::string& file_name, const std::string& sign_template,
                          const StagingFolder& staging) {
    const fs::path in = staging.path / "unsigned" / fs::u8path(file_name);
    const fs::path out = staging.path / "signed" / fs::u8path(file_name);
    write_bytes(in, launcher);
    const std::string what = "the launcher '" + file_name + "'";
    std::string result = read_file_bytes(run_signing(sign_template, in, out, what, staging));

    // A signer sets the checksum and the certificate directory entry, pads
    // the file and appends the certificate table (see
    // first_change_besides_signing). Any other change means the result is
    // not the launcher that was built.
    auto refuse = [&](const std::string& why) -> void {
        throw EnvironmentError("signing " + what + " failed: " + why);
    };
    const std::optional<PeSignature> signature = read_pe_signature(result, result.size());
    // refuse always throws, which is why the lines below may dereference signature without another
    // test.
    if (!signature) refuse("the signing command's result is not a Windows executable");
    if (!signature->present) refuse("the signing command's result carries no signature");
    if (std::optional<std::string> problem = signature_coverage_problem(*signature)) refuse("in its result, " + *problem);
    // The certificate table has to start at or after the end of the built launcher. For one of
    // 1000 bytes, a table at 1000 or 1008 passes and one at 992 is refused, as it would lie over
    // the launcher's own bytes.
    if (signature->table_offset < launcher.size()) refuse("the signing command's result is shorter than the launcher");
    const std::optional<PeSignature> unsigned_fields = read_pe_signature(launcher, launcher.size());
    if (std::optional<uint64_t> changed =
            first_change_besides_signing(launcher, result, *unsigned_fields, signature->table_offset)) {
        refuse("the signing command changed byte " + std::to_string(*changed) +
               " of the launcher; a signer only adds a signature");
    }
    return result;
}

}  // namespace packer
