// The command lines of pack and build, read into what the commands need.
// Throws a UsageError for a word or combination the command does not take.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packer/build/build.h"
#include "packer/bundle/pack.h"

namespace packer {

struct PackCommand {
    std::string folder;
    std::string main_library;
    std::string output;
    PackOptions options;
    std::optional<std::string> sign_command;
    bool quiet = false;
    std::string depfile;  // empty: none
};

PackCommand parse_pack(const std::vector<std::string>& args);

struct BuildCommand {
    BuildRequest request;
    std::string output;
    std::string launcher;  // empty: the one installed with the tool
    std::string launcher_dir;  // empty: where the tool is installed
    bool quiet = false;
    std::string depfile;   // empty: none
};

BuildCommand parse_build(const std::vector<std::string>& args);

}  // namespace packer
