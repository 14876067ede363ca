#include "packer/bundle/extract.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "packer/bundle/bundle_records.h"
#include "packer/bundle/folder_scan.h"
#include "packer/files/file_io.h"
#include "packer/files/file_name_case.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// Removes what an interrupted extraction wrote, leaving the folder as it
// was found: missing or empty.
void undo(const fs::path& folder, bool created) {
    std::error_code ignored;
    if (created) {
        fs::remove_all(folder, ignored);
        return;
    }
    for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

BundleContents extract_bundle(const fs::path& source, const fs::path& folder) {
    std::string where;
    const std::string bundle = read_bundle_bytes(source, where);
    // The first pass checks everything before anything is written.
    const BundleContents checked = read_bundle_data(bundle, where);
    std::vector<std::u16string> folded;
    for (const BundleEntry& entry : checked.entries) {
        if (!entry.name_problem.empty()) {
            throw ToolError(where + " holds '" + utf16_to_utf8(entry.name) + "', which the launcher would refuse: " +
                            entry.name_problem);
        }
        folded.push_back(fold_file_name_case(entry.name));
    }
    std::sort(folded.begin(), folded.end());
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i] == folded[i - 1]) {
            throw ToolError(where + " holds '" + utf16_to_utf8(folded[i]) + "' twice (letter case aside)");
        }
    }

    std::error_code error;
    bool created = false;
    if (fs::exists(folder, error)) {
        if (!fs::is_directory(folder, error)) throw ToolError(quoted(folder) + " exists and is not a folder");
        if (!fs::is_empty(folder, error)) throw ToolError("folder " + quoted(folder) + " is not empty");
    } else {
        if (!fs::create_directories(folder, error)) {
            throw EnvironmentError("cannot create folder " + quoted(folder) + ": " + error.message());
        }
        created = true;
    }

    BundleContents contents;
    std::ofstream out;
    fs::path current;
    try {
        walk_bundle(bundle, where, contents, [&](const EntryStreamParser& parser, const ParseStep& step) {
            switch (step.event) {
                case ParseEvent::EntryBegin: {
                    contents.entries.push_back({parser.name, parser.entry_size, {}});
                    current = folder / entry_relative_path(parser.name);
                    std::error_code made;
                    fs::create_directories(current.parent_path(), made);
                    out = std::ofstream(current, std::ios::binary | std::ios::trunc);
                    if (!out) throw EnvironmentError("cannot create " + quoted(current));
                    return;
                }
                case ParseEvent::Content:
                    out.write(reinterpret_cast<const char*>(step.content), static_cast<std::streamsize>(step.content_size));
                    if (!out) throw EnvironmentError("cannot write " + quoted(current));
                    return;
                case ParseEvent::EntryEnd:
                    out.close();
                    if (!out) throw EnvironmentError("cannot write " + quoted(current));
                    return;
                default:
                    return;
            }
        });
    } catch (...) {
        out.close();
        undo(folder, created);
        throw;
    }
    return contents;
}

}  // namespace packer
