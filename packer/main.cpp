// onefile-pack: turns an application folder into the bundle a launcher
// carries, and reads bundles back. This file only picks the command; the
// commands are in cli/, the usage text in cli/usage_text.cpp.
#include <string>
#include <vector>

#include "packer/cli/commands.h"
#include "packer/cli/option_reader.h"
#include "packer/cli/output.h"
#include "packer/files/unicode_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace packer;

namespace {

struct Command {
    const char* name;
    int (*run)(const CommandWords& args);
};

constexpr Command kCommands[] = {
    {"build", run_build}, {"pack", run_pack}, {"extract", run_extract},
    {"info", run_info},   {"list", run_list}, {"verify", run_verify},
    {"doctor", run_doctor}, {"sbom", run_sbom}, {"manifests", run_manifests},
};

bool asks_for_help(const std::string& word) {
    return word == "--help" || word == "-h";
}

int dispatch(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"no command given"};
    const std::string& command = args[0];
    if (asks_for_help(command) || command == "help") return run_help();
    if (command == "--version") return run_version();
    const CommandWords rest(args.begin() + 1, args.end());
    for (const std::string& arg : rest) {
        if (asks_for_help(arg)) return run_help();
    }
    for (const Command& known : kCommands) {
        if (command == known.name) return known.run(rest);
    }
    throw UsageError{"unknown command '" + command + "'"};
}

int run(const std::vector<std::string>& args) {
    return run_reporting_errors([&] { return dispatch(args); });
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
