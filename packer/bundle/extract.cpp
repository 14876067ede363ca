/*
 * Unpacks a bundle with two passes over the same bytes in memory. The first only reads: it decodes
 * the whole stream and judges the names, so damage or a refused name stops the run before the
 * folder exists. The second decodes again and turns each step of the walk into a call on a
 * NewTree, which is kept only once the walk has ended without throwing.
 */
#include "packer/bundle/extract.h"

#include <algorithm>

#include "packer/bundle/bundle_records.h"
#include "packer/bundle/folder_scan.h"
#include "packer/files/file_io.h"
#include "packer/files/file_name_case.h"
#include "packer/files/new_tree.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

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
    // Sorting puts equal names side by side, so comparing neighbours finds each repeat.
    std::sort(folded.begin(), folded.end());
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i] == folded[i - 1]) {
            throw ToolError(where + " holds '" + utf16_to_utf8(folded[i]) + "' twice (letter case aside)");
        }
    }

    // Made here, new: a folder someone else made (empty or not, or a link
    // to one) could hold links that send a file elsewhere.
    NewTree tree(folder);
    // Starts empty rather than from `checked`, since the walk adds to its frame count and the
    // callback to its entries.
    BundleContents contents;
    walk_bundle(bundle, where, contents, [&](const EntryStreamParser& parser, const ParseStep& step) {
        switch (step.event) {
            case ParseEvent::EntryBegin:
                contents.entries.push_back({parser.name, parser.entry_size, {}});
                tree.begin_file(entry_relative_path(parser.name));
                return;
            case ParseEvent::Content:
                tree.write(reinterpret_cast<const char*>(step.content), step.content_size);
                return;
            case ParseEvent::EntryEnd:
                tree.end_file();
                return;
            default:
                return;
        }
    });
    tree.keep();
    return contents;
}

}  // namespace packer
