/*
 * Walks the words of pack or build once with an OptionReader, storing each value as it is met and
 * keeping words that are no options as positional arguments. Both parsers hand words to one helper
 * for the options they share; it writes through references straight into the caller's command. A
 * bad level, a bad search mode or a clash of --console with --windows stops the walk at once.
 * Missing values and the other combinations are judged after the loop, when everything is known,
 * so the order of the options does not matter there.
 */
#include "packer/cli/command_lines.h"

#include <zstd.h>

#include <cstdlib>

#include "packer/build/signing.h"
#include "packer/cli/option_reader.h"
#include "packer/files/tool_error.h"

namespace packer {

namespace {

// The whole text has to be the number: "12x" leaves end at the 'x' and is refused, and a number
// too big for a long comes back as LONG_MAX, which the upper bound refuses. The upper bound is
// asked of the zstd library at run time, so the limit in the message follows the library in use.
// Zero and negative levels are refused as well.
int parse_level(const std::string& text) {
    char* end = nullptr;
    const long level = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || level < 1 || level > ZSTD_maxCLevel()) {
        throw UsageError{"--level takes a number from 1 to " + std::to_string(ZSTD_maxCLevel()) + ", not '" + text +
                         "'"};
    }
    return static_cast<int>(level);
}

// Without a template there is nothing to check. The two checks end in different exceptions: a
// template that cannot be used as written is a UsageError, one with wrong quoting a ToolError. The
// order decides which is reported when both apply.
void check_sign_template(const std::optional<std::string>& sign_command) {
    if (!sign_command) return;
    if (std::optional<std::string> problem = sign_template_problem(*sign_command)) throw UsageError{*problem};
    // A template that names its files but would quote them wrongly is a
    // refused input, like a refused setting.
    if (std::optional<std::string> problem = quoted_placeholder_problem(*sign_command)) throw ToolError(*problem);
}

// The options that pack and build share: how to compress, how to sign and
// how much to say.
struct SharedOptions {
    // References into the caller's command, so a SharedOptions must not outlive it. The parsers
    // build one as a temporary for each call.
    PackOptions& pack;
    std::optional<std::string>& sign_command;
    bool& quiet;
};

// Takes the reader's word (and its value) when it is one of the shared
// options; false when it is not.
bool take_shared_option(OptionReader& in, const SharedOptions& options) {
    // A true result means the word is dealt with and the caller goes on to the next one. Repeats
    // are not refused: --level and --fast write the same field, so with "--level 19 --fast" the
    // later --fast wins.
    if (std::optional<std::string> value = in.value_of("--sign-command")) {
        options.sign_command = *value;
    } else if (std::optional<std::string> level = in.value_of("--level")) {
        options.pack.level = parse_level(*level);
    } else if (in.flag("--fast")) {
        options.pack.level = kFastLevel;
    } else if (in.flag("--no-checksum")) {
        options.pack.checksum = false;
    } else if (in.flag("--quiet", "-q")) {
        options.quiet = true;
    } else {
        // Nothing has been stored at this point, so the caller can still try the word as something
        // else.
        return false;
    }
    return true;
}

}  // namespace

PackCommand parse_pack(const std::vector<std::string>& args) {
    PackCommand command;
    std::vector<std::string> positional;
    for (OptionReader in(args); !in.done(); in.next()) {
        if (std::optional<std::string> output = in.value_of("--output", "-o")) {
            command.output = *output;
        } else if (std::optional<std::string> depfile = in.value_of("--depfile")) {
            command.depfile = *depfile;
        } else if (take_shared_option(in, {command.options, command.sign_command, command.quiet})) {
            // The loop's in.next() still runs after continue, so the walk moves on.
            continue;
        } else if (in.is_option()) {
            // Asked after all known options, so that a mistyped option is not counted as a folder
            // or library.
            in.refuse_unknown();
        } else {
            positional.push_back(in.word());
        }
    }
    if (positional.size() != 2) throw UsageError{"pack takes an application folder and its main library or program"};
    // An output given as an empty text counts as not given.
    if (command.output.empty()) throw UsageError{"pack needs -o <bundle>"};
    check_sign_template(command.sign_command);
    command.folder = positional[0];
    command.main_library = positional[1];
    return command;
}

BuildCommand parse_build(const std::vector<std::string>& args) {
    BuildCommand command;
    BuildRequest& request = command.request;
    std::vector<std::string> positional;
    bool no_bundle = false;
    std::string bundle;
    std::string manifest;
    // The two tables are built anew for each word; they hold pointers into command and into the
    // locals above, so adding a plain text option takes one more row.
    for (OptionReader in(args); !in.done(); in.next()) {
        // Every option that takes a text, with where it goes.
        const std::pair<const char*, std::string*> texts[] = {
            {"--output", &command.output},
            {"--launcher", &command.launcher},
            {"--launcher-dir", &command.launcher_dir},
            {"--bundle", &bundle},
            {"--depfile", &command.depfile},
            {"--manifest", &manifest}};
        const std::pair<const char*, std::optional<std::string>*> settings[] = {
            {"--company", &request.settings.company},
            {"--version", &request.settings.version},
            {"--product", &request.settings.product},
            {"--manifest-name", &request.settings.manifest_name},
            {"--unpack-template", &request.settings.unpack_template},
            {"--code-page", &request.settings.code_page}};
        // Set by the first row that takes the word. From then on the rest of both tables is
        // skipped, so one word is never stored in two places.
        bool taken = false;
        for (const auto& [name, target] : texts) {
            if (taken) break;
            // The short form -o belongs to the output alone, and the row is recognised by its
            // target's address, not by its name.
            if (std::optional<std::string> value = in.value_of(name, target == &command.output ? "-o" : nullptr)) {
                *target = *value;
                taken = true;
            }
        }
        for (const auto& [name, target] : settings) {
            if (taken) break;
            if (std::optional<std::string> value = in.value_of(name)) {
                *target = *value;
                taken = true;
            }
        }
        // The order matters: when a table has taken the word, the short circuit keeps
        // take_shared_option from looking at it again.
        if (taken || take_shared_option(in, {request.pack, request.sign_command, command.quiet})) continue;
        if (std::optional<std::string> icon = in.value_of("--icon")) {
            request.icon = path_argument(*icon);
        } else if (in.flag("--console") || in.flag("--windows")) {
            const bool console = in.word() == "--console";
            // Saying the same flag twice is fine; a different second one is refused. When neither
            // is given, request.console stays unset, which differs from a false.
            if (request.console && *request.console != console) throw UsageError{"give --console or --windows, not both"};
            request.console = console;
        } else if (in.flag("--warm-start")) {
            request.warm_start = WarmStartMode::On;
        } else if (in.flag("--warm-start=verify")) {
            // A flag of its own, not a value of --warm-start. Both write the same field, so the
            // later one wins.
            request.warm_start = WarmStartMode::Verify;
        } else if (std::optional<std::string> search = in.value_of("--dll-search")) {
            if (*search == "restricted") {
                request.dll_search = DllSearch::Restricted;
            } else if (*search == "classic") {
                request.dll_search = DllSearch::Classic;
            } else {
                throw UsageError{"--dll-search takes restricted or classic, not '" + *search + "'"};
            }
        } else if (in.flag("--in-place")) {
            request.in_place = true;
        } else if (in.flag("--no-progress")) {
            request.progress = ProgressFeedback::Off;
        } else if (in.flag("--no-bundle")) {
            no_bundle = true;
        } else if (in.is_option()) {
            in.refuse_unknown();
        } else {
            positional.push_back(in.word());
        }
    }
    if (command.output.empty()) throw UsageError{"build needs -o <app.exe>"};
    // Either warm-start mode satisfies this, On or Verify.
    if (request.in_place && request.warm_start == WarmStartMode::Off) {
        throw UsageError{"--in-place runs the application from the warm-start store: give --warm-start too"};
    }
    if (!command.launcher.empty() && !command.launcher_dir.empty()) {
        throw UsageError{"give --launcher or --launcher-dir, not both"};
    }
    check_sign_template(request.sign_command);
    if (!manifest.empty()) {
        // A manifest of the user's is taken whole: the settings that make
        // the generated one have nothing to go into.
        if (request.settings.code_page) throw UsageError{"give --code-page or --manifest, not both"};
        if (request.settings.manifest_name) throw UsageError{"give --manifest-name or --manifest, not both"};
        request.manifest_file = path_argument(manifest);
    }
    // With --bundle or --no-bundle the content does not come from a folder, so positional
    // arguments are refused. Otherwise exactly two are needed, and request.source keeps the value
    // BuildRequest starts with.
    if (no_bundle || !bundle.empty()) {
        if (no_bundle && !bundle.empty()) throw UsageError{"give --bundle or --no-bundle, not both"};
        if (!positional.empty()) throw UsageError{"build takes no folder with --bundle or --no-bundle"};
        request.source = no_bundle ? BundleSource::None : BundleSource::File;
        request.bundle_file = path_argument(bundle);
    } else {
        if (positional.size() != 2) throw UsageError{"build takes an application folder and its main library or program"};
        request.folder = path_argument(positional[0]);
        request.main_library = positional[1];
    }
    // The output is kept twice: as typed in command.output and as a path in the request.
    request.output = path_argument(command.output);
    return command;
}

}  // namespace packer
