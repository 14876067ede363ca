/*
 * Judges the copy of a bundle kept beside its launcher by reading the disk alone, changing
 * nothing. The launcher's path gives the root folder and the identity gives the folder inside it.
 * Once both exist, the manifest is read and its identity compared, then the size and content hash
 * of the files it lists. The first problem found ends the check and becomes the text shown to the
 * user; an empty text means a whole copy.
 */
#include "packer/bundle/machine_copy_look.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/content_hash.h"
#include "common/machine_manifest.h"
#include "common/store_manifest.h"
#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"

namespace packer {

namespace {

constexpr size_t kNameCapacity = 1024;

// Turns a manifest name into a path under `files`. Backslashes become '/', which std::filesystem
// takes as a separator on every platform: "lib\a.dll" gives files/lib/a.dll.
std::filesystem::path entry_path(const std::filesystem::path& files, const wchar_t* name) {
    std::u16string units;
    for (const wchar_t* c = name; *c != L'\0'; ++c) units.push_back(*c == L'\\' ? u'/' : static_cast<char16_t>(*c));
    return files / std::filesystem::u8path(utf16_to_utf8(units));
}

uint64_t hash_of(const std::string& bytes) {
    ContentHash hash;
    content_hash_begin(hash);
    content_hash_update(hash, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return content_hash_end(hash);
}

// What is wrong with the copy at `look.copy`, or "" when it is whole.
std::string copy_problem(const MachineCopyLook& look, uint64_t identity) {
    std::error_code error;
    const std::filesystem::path manifest_path = look.copy / kMachineManifestName;
    if (!std::filesystem::is_regular_file(manifest_path, error)) return "no manifest";
    std::string manifest;
    try {
        manifest = read_file_bytes(manifest_path);
    } catch (const ToolError&) {
        return "its manifest cannot be read";
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(manifest.data());
    uint64_t named = 0;
    if (!machine_manifest_identity(bytes, manifest.size(), named)) return "its manifest is damaged";
    // Compared before the entries are read, so a manifest of another bundle is reported as that
    // and not as a list of missing files.
    if (named != identity) return "its manifest names another bundle";
    ManifestReader reader;
    if (!manifest_open(reader, bytes + kMachineManifestHeaderSize, manifest.size() - kMachineManifestHeaderSize)) {
        return "its manifest is damaged";
    }
    wchar_t name[kNameCapacity];
    ManifestEntry entry;
    const std::filesystem::path files = look.copy / kMachineFilesName;
    while (manifest_next(reader, name, kNameCapacity, entry)) {
        const std::filesystem::path path = entry_path(files, name);
        // The size is compared first because it costs no read of the contents. A failed query
        // counts as a mismatch too: is_regular_file then returns false, and file_size returns the
        // largest uintmax_t.
        if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) != entry.size) {
            return quoted(path) + " is missing or of another size";
        }
        try {
            // The hash covers the bytes a run at that size and time would load.
            if (hash_of(read_file_bytes(path)) != entry.hash) return quoted(path) + " has other contents";
        } catch (const ToolError&) {
            return quoted(path) + " cannot be read";
        }
    }
    return "";
}

}  // namespace

MachineCopyLook look_at_machine_copy(const std::filesystem::path& launcher, uint64_t identity) {
    MachineCopyLook look;
    std::filesystem::path stem = launcher.filename();
    std::string name = stem.u8string();
    if (name.size() >= 4) {
        std::string suffix = name.substr(name.size() - 4);
        // The lambda takes unsigned char because tolower is undefined for negative values, which
        // the bytes of a non-ASCII UTF-8 name can be.
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
        // Other extensions stay part of the name: "Tool.EXE" becomes "Tool", while "tool.bin" is
        // kept whole.
        if (suffix == ".exe") name.resize(name.size() - 4);
    }
    look.root = launcher.parent_path() / std::filesystem::u8path(name + kMachineCopySuffix);
    char folder[17];
    identity_folder_name(identity, folder);
    look.copy = look.root / folder;
    std::error_code error;
    if (!std::filesystem::is_directory(look.root, error)) return look;
    if (!std::filesystem::is_directory(look.copy, error)) {
        look.state = MachineCopyLook::State::AnotherBundle;
        for (const auto& entry : std::filesystem::directory_iterator(look.root, error)) {
            look.others.push_back(entry.path().filename().u8string());
        }
        // Directory iteration has no specified order; sorting keeps the output the same from run
        // to run.
        std::sort(look.others.begin(), look.others.end());
        return look;
    }
    look.problem = copy_problem(look, identity);
    look.state = look.problem.empty() ? MachineCopyLook::State::Whole : MachineCopyLook::State::Damaged;
    return look;
}

}  // namespace packer
