/*
 * Turns a folder on disk into the ordered entries of a bundle, and stored names back into paths.
 * The scan walks the tree without entering linked folders, splits each path into UTF-16
 * components, has them judged by name_problem and joins them with backslashes; it then sorts the
 * list and looks for names Windows would confuse. The main library is moved to the front
 * afterwards, on the finished list, because a later sort would undo that. Problems in the scan end
 * it with a ToolError, while the listing of folders returns what it could reach.
 */
#include "packer/bundle/folder_scan.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "common/ascii_case.h"
#include "packer/bundle/bundle_records.h"
#include "packer/files/file_io.h"
#include "packer/files/file_name_case.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// One part of a path as UTF-16: Windows names are UTF-16 already, elsewhere
// names are bytes that must be UTF-8.
std::optional<std::u16string> component_units(const fs::path& component) {
#ifdef _WIN32
    const std::wstring& wide = component.native();
    return std::u16string(wide.begin(), wide.end());
#else
    return utf8_to_utf16(component.native());
#endif
}

std::vector<std::u16string> split_relative(const fs::path& relative, const fs::path& full) {
    std::vector<std::u16string> components;
    for (const fs::path& part : relative) {
        std::optional<std::u16string> units = component_units(part);
        if (!units) throw ToolError("cannot pack " + quoted(full) + ": its name is not valid UTF-8");
        components.push_back(*units);
    }
    return components;
}

struct ScannedFile {
    std::vector<std::u16string> components;
    FolderEntry entry;
};

void add_file(std::vector<ScannedFile>& files, const fs::path& folder, const fs::path& path, uint64_t size) {
    ScannedFile file;
    file.components = split_relative(path.lexically_relative(folder), path);
    if (std::optional<std::string> problem = name_problem(file.components)) {
        throw ToolError("cannot pack " + quoted(path) + ": " + *problem);
    }
    file.entry.name = join_components(file.components);
    file.entry.source = path;
    file.entry.size = size;
    files.push_back(std::move(file));
}

// Windows would make one file of names that differ only in letter case, and
// cannot have a file and a folder of the same name.
void refuse_case_collisions(const std::vector<FolderEntry>& entries) {
    // Both maps are keyed by the folded name and point into `entries`, which must stay unchanged
    // while they are used.
    std::map<std::u16string, const FolderEntry*> files;
    std::map<std::u16string, const FolderEntry*> folders;
    for (const FolderEntry& entry : entries) {
        const std::u16string folded = fold_file_name_case(entry.name);
        auto [found, inserted] = files.emplace(folded, &entry);
        if (!inserted) {
            throw ToolError("cannot pack " + quoted(entry.source) + ": its name differs only in letter case from '" +
                            display_path(found->second->source) + "', and Windows would unpack both into one file");
        }
        // Each separator ends the name of one parent folder: a\b\c.txt registers a and a\b. When
        // several files share a folder, emplace keeps the first, which is enough for the message.
        for (size_t separator = folded.find(u'\\'); separator != std::u16string::npos;
             separator = folded.find(u'\\', separator + 1)) {
            folders.emplace(folded.substr(0, separator), &entry);
        }
    }
    for (const auto& [folded, entry] : files) {
        auto folder = folders.find(folded);
        if (folder != folders.end()) {
            throw ToolError("cannot pack " + quoted(entry->source) + ": a folder of the same name holds '" +
                            display_path(folder->second->source) + "', and Windows cannot have both");
        }
    }
}

}  // namespace

void refuse_output_inside_folder(const fs::path& output, const fs::path& folder) {
    std::error_code error;
    const fs::path inside = fs::weakly_canonical(output, error);
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error) return;  // the scan reports an unreadable folder itself
    const fs::path relative = inside.lexically_relative(root);
    // The relative path is empty when the two have no common root, such as different drives, and
    // starts with .. when the output lies elsewhere. With the folder at /w/app, /w/out.exe gives
    // ../out.exe and passes, while /w/app/out.exe gives out.exe and is refused.
    if (relative.empty() || *relative.begin() == "..") return;
    throw ToolError("the output " + quoted(output) + " is inside the folder being packed, '" +
                    display_path(folder) + "': the next pack would take it in; choose a path outside the folder");
}

// Splits by hand because a backslash is an ordinary file name character outside Windows. It judges
// nothing, so the name must have passed stored_name_problem first. For bin\app.dll, `start` goes
// from 0 to 4, and the second turn finds no separator and takes the rest.
fs::path entry_relative_path(std::u16string_view name) {
    fs::path path;
    for (size_t start = 0;;) {
        const size_t end = name.find(u'\\', start);
        path /= fs::u8path(utf16_to_utf8(name.substr(start, end == std::u16string_view::npos ? end : end - start)));
        if (end == std::u16string_view::npos) return path;
        start = end + 1;
    }
}

std::vector<FolderEntry> scan_folder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw ToolError(quoted(folder) + " is not a folder");
    }
    std::vector<ScannedFile> files;
    // Links to folders are not followed: one could lead outside the folder
    // or back into it without end.
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) throw ToolError("cannot read the folder " + quoted(folder) + ": " + error.message());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const fs::directory_entry& item = *walk;
        const fs::path& path = item.path();
        const fs::file_status own = item.symlink_status(error);
        if (error) throw ToolError("cannot read " + quoted(path) + ": " + error.message());
        // `own` describes the item itself, so a link to a folder is not skipped here but refused
        // below.
        if (fs::is_directory(own)) continue;
        // A link is packed as a copy of what it points to.
        const fs::file_status target = fs::is_symlink(own) ? fs::status(path, error) : own;
        if (fs::is_symlink(own) && (error || !fs::exists(target))) {
            throw ToolError("cannot pack " + quoted(path) + ": it is a link to nothing");
        }
        if (fs::is_symlink(own) && fs::is_directory(target)) {
            throw ToolError("cannot pack '" + display_path(path) +
                            "': it is a link to a folder; copy the folder in or remove the link");
        }
        if (!fs::is_regular_file(target)) {
            throw ToolError("cannot pack " + quoted(path) + ": it is not a regular file");
        }
        // file_size follows links, so for a link this is the size of the target, whose content
        // gets packed.
        const uint64_t size = fs::file_size(path, error);
        if (error) throw ToolError("cannot read " + quoted(path) + ": " + error.message());
        add_file(files, folder, path, size);
    }
    // A failed step turns the iterator into the end one, which leaves the loop like a finished
    // walk; without this check a partly read folder would pass for a whole one.
    if (error) throw ToolError("cannot read the folder " + quoted(folder) + ": " + error.message());

    // Comparing components rather than joined names keeps a folder's files together: a\b sorts
    // before a-b because a is a prefix of a-b, whereas in the joined names the hyphen (0x2D) would
    // come before the backslash (0x5C).
    std::sort(files.begin(), files.end(), [](const ScannedFile& a, const ScannedFile& b) {
        return a.components < b.components;
    });
    std::vector<FolderEntry> entries;
    entries.reserve(files.size());
    for (ScannedFile& file : files) entries.push_back(std::move(file.entry));
    refuse_case_collisions(entries);
    return entries;
}

std::vector<fs::path> folders_of_tree(const fs::path& folder) {
    std::vector<fs::path> folders = {folder};
    std::error_code error;
    // An error ends the walk quietly and leaves the folders found so far.
    for (fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error), end; !error && walk != end;
         walk.increment(error)) {
        // Kept apart from `error`, so one item whose status cannot be read is passed over and does
        // not end the walk.
        std::error_code status_error;
        if (fs::is_directory(walk->symlink_status(status_error))) folders.push_back(walk->path());
    }
    // `folder` itself stays first; the list holds at least that, so begin() + 1 is valid.
    std::sort(folders.begin() + 1, folders.end());
    return folders;
}

void put_main_library_first(std::vector<FolderEntry>& entries, const std::string& main_library,
                            const fs::path& folder) {
    // Before the file is read, its name says what it is meant to be.
    const bool named_program = main_library.size() >= 4 &&
                               same_ignoring_ascii_case(main_library.substr(main_library.size() - 4).c_str(), ".exe");
    const std::string what = named_program ? "the main program '" : "the main library '";
    std::optional<std::u16string> units = utf8_to_utf16(main_library);
    if (!units) throw ToolError(what + main_library + "' is not valid UTF-8");
    // Either separator is accepted, so the same build script works everywhere.
    std::vector<std::u16string> components(1);
    // bin/app.dll becomes bin and app.dll. A doubled or leading separator leaves an empty
    // component, which is left to name_problem to judge.
    for (char16_t unit : *units) {
        if (unit == u'/' || unit == u'\\') {
            components.emplace_back();
        } else {
            components.back() += unit;
        }
    }
    if (std::optional<std::string> problem = name_problem(components)) {
        throw ToolError(what + main_library + "' is not a plain relative path inside the folder: " +
                        *problem);
    }
    const std::u16string name = join_components(components);
    auto found = std::find_if(entries.begin(), entries.end(), [&](const FolderEntry& e) { return e.name == name; });
    if (found == entries.end()) {
        auto similar = std::find_if(entries.begin(), entries.end(),
                                    [&](const FolderEntry& e) { return fold_file_name_case(e.name) == fold_file_name_case(name); });
#ifdef _WIN32
        // Names on Windows are not case-sensitive: the folder's spelling is the one stored.
        found = similar;
#else
        if (similar != entries.end()) {
            throw ToolError(what + main_library + "' is not in '" + display_path(folder) +
                            "' (there is '" + utf16_to_utf8(similar->name) + "', which differs in letter case)");
        }
#endif
    }
    if (found == entries.end()) {
        throw ToolError(what + main_library + "' is not in " + quoted(folder));
    }
    // Rotating instead of swapping keeps the others in order: with the main library third, a b c d
    // becomes c a b d.
    std::rotate(entries.begin(), found, found + 1);
}

}  // namespace packer
