// The tool's commands, each taking the words after its name and returning
// the exit status. Errors leave as exceptions (UsageError, ToolError) for
// run_reporting_errors to report.
#pragma once

#include <string>
#include <vector>

namespace packer {

using CommandWords = std::vector<std::string>;

// Making: a launcher, a bundle.
int run_build(const CommandWords& args);
int run_pack(const CommandWords& args);

// Reading back: entries, a report on signature and bundle, the folder, the
// launcher's settings and resources.
int run_list(const CommandWords& args);
int run_verify(const CommandWords& args);
int run_extract(const CommandWords& args);
int run_info(const CommandWords& args);

// Before a release: whether a launcher is ready (one line per finding), its
// bill of materials, the package managers' manifests.
int run_doctor(const CommandWords& args);
int run_sbom(const CommandWords& args);
int run_manifests(const CommandWords& args);

// The usage text on standard output.
int run_help();

// "onefile-pack <version>" on standard output.
int run_version();

}  // namespace packer
