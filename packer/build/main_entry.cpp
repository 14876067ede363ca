/*
 * Works out the name, kind and subsystem of the entry a launcher runs first, and words a warning
 * when launcher and program disagree. inspect_main_entry picks a route by the request's source:
 * one reads the main file from the folder, the other walks a packed bundle and keeps the name and
 * head of its first entry. Both hand the bytes to check_main_entry, but the folder route throws on
 * an entry of no usable kind, while the bundle route falls back to a library. flavour_warning then
 * compares the resulting MainEntry with the launcher.
 */
#include "packer/build/main_entry.h"

#include <algorithm>
#include <system_error>

#include "common/ascii_case.h"
#include "packer/build/build.h"
#include "packer/bundle/list_verify.h"
#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/module_tables.h"
#include "packer/pe/pe_headers.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// A program's headers, and what the checks read, lie in its first pages.
constexpr size_t kHeadBytes = 1 << 20;

std::optional<MainEntry> from_folder(const BuildRequest& request) {
    std::string relative = request.main_library;
    // Forward slashes separate folders on Windows and elsewhere alike, so lib\a.dll is looked up
    // as lib/a.dll. The returned entry keeps the user's own spelling.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path path = request.folder / fs::u8path(relative);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const std::string bytes = read_file_bytes(path);
    const MainEntryCheck check = check_main_entry(bytes);
    if (!check.kind) {
        // A file without headers is named by what its name says it is meant
        // to be.
        const bool named_program = !read_pe_headers(bytes) && relative.size() >= 4 &&
                                   same_ignoring_ascii_case(relative.substr(relative.size() - 4).c_str(), ".exe");
        throw ToolError(std::string(check.program_image || named_program ? "the main program '" : "the main library '") +
                        request.main_library + "' " + check.problem);
    }
    return MainEntry{request.main_library, *check.kind, check.console_program};
}

std::optional<MainEntry> from_bundle_file(const BuildRequest& request) {
    std::string name, head;
    bool first = true;
    try {
        BundleContents contents;
        walk_bundle(read_file_bytes(request.bundle_file), quoted(request.bundle_file), contents,
                    [&](const EntryStreamParser& parser, const ParseStep& step) {
                        if (step.event == ParseEvent::EntryBegin && first) name = utf16_to_utf8(parser.name);
                        // Content comes in pieces of any size, so the cap is applied per piece:
                        // with kHeadBytes - 10 bytes gathered, a piece of 4096 adds its first 10
                        // and later ones add nothing.
                        if (step.event == ParseEvent::Content && first && head.size() < kHeadBytes) {
                            head.append(reinterpret_cast<const char*>(step.content),
                                        std::min(step.content_size, kHeadBytes - head.size()));
                        }
                        // Cleared at the end of the first entry; the walk still goes through the
                        // rest, so damage in a later entry also ends in the catch below.
                        if (step.event == ParseEvent::EntryEnd) first = false;
                    });
    } catch (const ToolError&) {
        return std::nullopt;
    }
    // A bundle that decodes but holds no entries never sets the name.
    if (name.empty()) return std::nullopt;
    const MainEntryCheck check = check_main_entry(head);
    if (check.kind == MainEntryKind::Program) return MainEntry{name, MainEntryKind::Program, check.console_program};
    return MainEntry{name, MainEntryKind::Library, false};
}

}  // namespace

std::optional<MainEntry> inspect_main_entry(const BuildRequest& request) {
    if (request.source == BundleSource::Folder) return from_folder(request);
    if (request.source == BundleSource::File) return from_bundle_file(request);
    return std::nullopt;
}

std::optional<std::string> flavour_warning(const MainEntry& entry, bool console_launcher) {
    if (entry.kind != MainEntryKind::Program || entry.console_program == console_launcher) return std::nullopt;
    if (entry.console_program) {
        return "'" + entry.name + "' is a console program, but the launcher is the windowed one: the program gets a " +
               "console window of its own, and a terminal it is started from does not wait for it";
    }
    return "'" + entry.name + "' is a windowed program, but the launcher is the console one: started from the " +
           "desktop, it opens a console window beside the program";
}

}  // namespace packer
