// Signing as a step of packing and building. The tool never sees a key or a
// password: it runs the user's own command line, a template that names the
// file to sign as {in} and, when the signer writes a new file, the result as
// {out}. The command runs on staged copies, never on the application
// folder's files, and its result is checked before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/bundle/folder_scan.h"
#include "packer/files/private_files.h"

namespace packer {

// Why `sign_template` cannot be used, or nothing: it must name {in}.
std::optional<std::string> sign_template_problem(const std::string& sign_template);

// Why `sign_template` is refused for its quoting, or nothing: {in} or {out}
// inside quotes ("{in}", '{out}', "C:\signed\{out}"). The tool quotes the
// paths it puts in; quoted again, a name such as a&calc&.dll would stand
// outside any quotes.
std::optional<std::string> quoted_placeholder_problem(const std::string& sign_template);

// The template with every {in} and {out} replaced by the given texts (the
// quoted paths); nothing else in it is touched.
std::string expand_sign_template(const std::string& sign_template, const std::string& in, const std::string& out);

// A folder for the staged copies, in the user's own temporary folder (never
// beside the output, whose folder others may write): made new under a name
// nobody can guess, private to this user and held while it is used (a
// PrivateFolder), and removed with all it holds when this goes. Nothing
// already at a name is reused. Throws as user_temporary_folder does.
struct StagingFolder {
    StagingFolder();
    PrivateFolder folder;
    std::filesystem::path path;
};

struct SigningSummary {
    uint64_t signed_files = 0;       // PE files of the folder signed by the command
    uint64_t already_signed = 0;     // PE files that came signed and were packed as they were
};

// Signs a staged copy of every PE file among `entries` that carries no
// signature yet and points the entry at the signed copy; other files are
// left alone. A library that already carries a signature (its publisher's)
// is packed as it is. Throws a ToolError naming the file when the command
// fails, writes nothing, or leaves the file unsigned; the command's output
// is shown on standard error first.
SigningSummary sign_pe_entries(std::vector<FolderEntry>& entries, const std::string& sign_template,
                               const StagingFolder& staging);

// Runs the command on the finished launcher `launcher` (written into the
// staging folder as `file_name`) and returns the signed file's bytes. The
// result must be the same image with a certificate table added at its end,
// covering the whole file; anything else is refused with a ToolError.
std::string sign_launcher(const std::string& launcher, const std::string& file_name, const std::string& sign_template,
                          const StagingFolder& staging);

}  // namespace packer
