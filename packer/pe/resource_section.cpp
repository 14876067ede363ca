#include "packer/pe/resource_section.h"

#include <algorithm>
#include <cstring>

#include "common/bundle_format.h"
#include "packer/files/tool_error.h"

namespace packer {

namespace {

constexpr uint32_t kResourceDataAlignment = 8;
constexpr char kAddedSectionName[] = ".rsrc";

// The rewritten file's layout, settled phase by phase.
struct ResourceRewrite {
    std::vector<PeSection> sections;       // the section table as it will be
    size_t resource_index = 0;             // where the resource section stands in it
    uint32_t old_resource_raw = 0;         // its raw size before, for the initialised-data total
    uint64_t copied_until = 0;             // the file is copied unchanged up to here
    std::vector<PeDirectory> directories;  // the data directories as they will be
    uint64_t image_end = 0;                // the next free address: the size of the image
};

// The image must be unsigned, its sections in address and file order (how
// linkers lay them out), and nothing may follow the last one. Returns where
// the last section's data ends.
uint64_t check_rewritable(const PeImage& image, const std::string& what) {
    if (image.directories[kCertificateDirectory].size != 0) {
        throw ToolError(what + " is signed; building on it would break the signature (sign the result instead)");
    }
    // The rewrite copies the file up to the resource section and then writes
    // the headers (section table, optional header) into that copy: they must
    // lie inside the file, inside SizeOfHeaders, and before every section's
    // data, or the writes would land in the new resources or past the end.
    const uint64_t table_end = image.section_table_offset + uint64_t{image.sections.size()} * kSectionHeaderSize;
    if (image.size_of_headers > image.bytes.size()) {
        refuse_damaged_image(what, "its headers (SizeOfHeaders " + std::to_string(image.size_of_headers) +
                                       ") lie outside the file");
    }
    if (table_end > image.size_of_headers) {
        refuse_damaged_image(what, "its section table ends at " + std::to_string(table_end) +
                                       ", after the headers' end (SizeOfHeaders " +
                                       std::to_string(image.size_of_headers) + ")");
    }
    for (const PeSection& section : image.sections) {
        if (section.raw_size != 0 && section.raw_offset < image.size_of_headers) {
            refuse_damaged_image(what, "its headers overlap section " + section.name + " (which starts at " +
                                           std::to_string(section.raw_offset) + ")");
        }
    }
    uint64_t raw_end = image.size_of_headers;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection& section = image.sections[i];
        if (i > 0 && section.virtual_address < image.sections[i - 1].virtual_address) {
            refuse_damaged_image(what, "its sections are not in address order");
        }
        if (section.raw_size == 0) continue;
        if (section.raw_offset < raw_end) refuse_damaged_image(what, "its sections are not in file order");
        raw_end = uint64_t{section.raw_offset} + section.raw_size;
    }
    if (raw_end < image.bytes.size()) {
        throw ToolError(what + " has " + std::to_string(image.bytes.size() - raw_end) +
                        " bytes after its last section (debug data or a signature?); build from a launcher without them");
    }
    return raw_end;
}

// Sections after the resources move with them; only those that nothing but
// a data directory points into (the base relocations) can.
void check_followers_movable(const PeImage& image, size_t resource_index, const std::string& what) {
    const PeDirectory& relocations = image.directories[kBaseRelocationDirectory];
    for (size_t i = resource_index + 1; i < image.sections.size(); ++i) {
        const PeSection& section = image.sections[i];
        const bool only_relocations = relocations.size != 0 && section_holds(section, relocations.rva);
        for (size_t d = 0; d < image.directories.size() && only_relocations; ++d) {
            if (d != kBaseRelocationDirectory && image.directories[d].size != 0 &&
                section_holds(section, image.directories[d].rva)) {
                refuse_damaged_image(what, "section " + section.name + " after the resources holds more than relocations");
            }
        }
        if (!only_relocations) {
            refuse_damaged_image(what, "section " + section.name + " follows the resources and cannot be moved");
        }
    }
}

// A new section header for the resources, after the last section; it must
// fit between the section table and the first section's data.
PeSection added_resource_section(const PeImage& image, const std::string& what) {
    const uint64_t table_end = image.section_table_offset + (image.sections.size() + 1) * kSectionHeaderSize;
    if (table_end > image.size_of_headers) refuse_damaged_image(what, "its headers have no room for a resource section");
    PeSection added;
    added.name = kAddedSectionName;
    added.characteristics = kResourceSectionCharacteristics;
    const PeSection& last = image.sections.back();
    added.virtual_address = static_cast<uint32_t>(
        align_up(uint64_t{last.virtual_address} + std::max(last.virtual_size, last.raw_size), image.section_alignment));
    return added;
}

// Which section takes the new resources: the old resource section, or one
// added after the last.
ResourceRewrite plan_sections(const PeImage& image, uint64_t raw_end, const std::string& what) {
    ResourceRewrite plan;
    plan.sections = image.sections;
    plan.directories = image.directories;
    const std::optional<size_t> index = resource_section_index(image);
    if (index && image.directories[kResourceDirectory].rva != image.sections[*index].virtual_address) {
        refuse_damaged_image(what, "its resource directory does not start its section");
    }
    if (index) {
        if (image.sections[*index].raw_size == 0) refuse_damaged_image(what, "its resource section holds no data");
        plan.resource_index = *index;
        plan.old_resource_raw = image.sections[*index].raw_size;
        plan.copied_until = image.sections[*index].raw_offset;
        check_followers_movable(image, *index, what);
    } else {
        plan.sections.push_back(added_resource_section(image, what));
        plan.resource_index = plan.sections.size() - 1;
        plan.copied_until = raw_end;
    }
    return plan;
}

// The file up to the resource section, unchanged, then the new section's
// data at its placement in the file.
std::string place_resource_section(const PeImage& image, const std::vector<ResourceData>& resources,
                                   ResourceRewrite& plan) {
    std::string out(std::string_view(image.bytes).substr(0, plan.copied_until));
    PeSection& resource = plan.sections[plan.resource_index];
    const std::string resource_bytes = build_resource_section(resources, resource.virtual_address);
    resource.raw_offset =
        static_cast<uint32_t>(align_up(out.size(), std::max(kResourceFilePlacement, image.file_alignment)));
    resource.virtual_size = static_cast<uint32_t>(resource_bytes.size());
    resource.raw_size = static_cast<uint32_t>(align_up(resource_bytes.size(), image.file_alignment));
    out.resize(resource.raw_offset, '\0');
    out += resource_bytes;
    out.resize(uint64_t{resource.raw_offset} + resource.raw_size, '\0');
    plan.directories[kResourceDirectory] = {resource.virtual_address, static_cast<uint32_t>(resource_bytes.size())};
    plan.image_end = align_up(uint64_t{resource.virtual_address} + resource.virtual_size, image.section_alignment);
    return out;
}

// The sections after the resources, at the next free addresses and file
// offsets, with the data directories that point into them.
void move_following_sections(const PeImage& image, ResourceRewrite& plan, std::string& out) {
    for (size_t i = plan.resource_index + 1; i < plan.sections.size(); ++i) {
        PeSection& moved = plan.sections[i];
        const PeSection& before = image.sections[i];
        const int64_t shift = static_cast<int64_t>(plan.image_end) - before.virtual_address;
        for (PeDirectory& directory : plan.directories) {
            if (directory.size != 0 && section_holds(before, directory.rva)) {
                directory.rva = static_cast<uint32_t>(directory.rva + shift);
            }
        }
        moved.virtual_address = static_cast<uint32_t>(plan.image_end);
        if (moved.raw_size > 0) {
            moved.raw_offset = static_cast<uint32_t>(align_up(out.size(), image.file_alignment));
            out.resize(moved.raw_offset, '\0');
            out.append(std::string_view(image.bytes).substr(before.raw_offset, before.raw_size));
        }
        plan.image_end =
            align_up(plan.image_end + std::max(moved.virtual_size, moved.raw_size), image.section_alignment);
    }
}

// The headers that describe the new layout: the section count, the headers
// of the resource section and those after it, the size of the image and of
// the initialised data, the data directories, and last the checksum.
void write_headers(const PeImage& image, const ResourceRewrite& plan, std::string& out) {
    const size_t optional = image.optional_offset;
    put16(out, optional - kFileHeaderSize + kSectionCountField, static_cast<uint16_t>(plan.sections.size()));
    for (size_t i = plan.resource_index; i < plan.sections.size(); ++i) {
        const PeSection& section = plan.sections[i];
        const size_t at = image.section_table_offset + i * kSectionHeaderSize;
        if (i >= image.sections.size()) {
            out.replace(at, kSectionHeaderSize, std::string(kSectionHeaderSize, '\0'));
            std::memcpy(&out[at], section.name.data(), std::min(section.name.size(), kSectionNameSize));
            put32(out, at + kSectionCharacteristicsField, section.characteristics);
        }
        put32(out, at + kSectionVirtualSizeField, section.virtual_size);
        put32(out, at + kSectionVirtualAddressField, section.virtual_address);
        put32(out, at + kSectionRawSizeField, section.raw_size);
        put32(out, at + kSectionRawOffsetField, section.raw_offset);
    }
    put32(out, optional + kSizeOfImageField, static_cast<uint32_t>(plan.image_end));
    const PeSection& resource = plan.sections[plan.resource_index];
    if (resource.characteristics & kSectionInitializedData) {
        const uint32_t initialized = get32(out, optional + kSizeOfInitializedDataField);
        put32(out, optional + kSizeOfInitializedDataField, initialized - plan.old_resource_raw + resource.raw_size);
    }
    for (size_t d = 0; d < plan.directories.size(); ++d) {
        put32(out, optional + kPe32PlusDirectoriesField + d * kDirectorySize, plan.directories[d].rva);
        put32(out, optional + kPe32PlusDirectoriesField + d * kDirectorySize + 4, plan.directories[d].size);
    }
    put32(out, optional + kCheckSumField, pe_checksum(out, optional + kCheckSumField));
}
}  // namespace

std::optional<std::string_view> find_resource(const PeImage& image, uint16_t type, uint16_t id,
                                              const std::string& what) {
    const std::optional<size_t> index = resource_section_index(image);
    if (!index) return std::nullopt;
    const PeSection& section = image.sections[*index];
    const uint32_t root_rva = image.directories[kResourceDirectory].rva;
    if (root_rva - section.virtual_address >= section.raw_size) refuse_damaged_image(what, "its resource directory is damaged");
    const std::string_view tree = std::string_view(image.bytes).substr(
        section.raw_offset + (root_rva - section.virtual_address),
        section.raw_size - (root_rva - section.virtual_address));
    auto fail = [&]() -> std::optional<std::string_view> { refuse_damaged_image(what, "its resource directory is damaged"); };

    // Follows the entry named `wanted` (or the first one when `wanted` is
    // empty) of the directory at `offset`; gives the entry's target field.
    auto follow = [&](uint32_t offset, std::optional<uint16_t> wanted) -> std::optional<uint32_t> {
        if (uint64_t{offset} + kResourceDirectorySize > tree.size()) fail();
        const uint32_t named = get16(tree, offset + kResourceNamedCountField);
        const uint32_t numbered = get16(tree, offset + kResourceNumberedCountField);
        if (offset + kResourceDirectorySize + uint64_t{named + numbered} * kResourceEntrySize > tree.size()) fail();
        for (uint32_t i = 0; i < named + numbered; ++i) {
            const size_t at = offset + kResourceDirectorySize + i * kResourceEntrySize;
            const uint32_t name = get32(tree, at);
            if (wanted && ((name & kResourceNameFlag) != 0 || name != *wanted)) continue;
            return get32(tree, at + 4);
        }
        return std::nullopt;
    };
    std::optional<uint32_t> target = follow(0, type);
    if (!target) return std::nullopt;
    if ((*target & kResourceSubdirectoryFlag) == 0) fail();
    target = follow(*target & ~kResourceSubdirectoryFlag, id);
    if (!target) return std::nullopt;
    if ((*target & kResourceSubdirectoryFlag) == 0) fail();
    target = follow(*target & ~kResourceSubdirectoryFlag, std::nullopt);
    if (!target) return std::nullopt;
    if ((*target & kResourceSubdirectoryFlag) != 0 || uint64_t{*target} + kResourceDataEntrySize > tree.size()) fail();
    const std::optional<std::string_view> data = bytes_at_rva(image, get32(tree, *target), get32(tree, *target + 4));
    if (!data) fail();
    return data;
}

std::optional<std::string_view> find_bundle_resource(const PeImage& image, const std::string& what) {
    return find_resource(image, kBundleResourceType, kBundleResourceId, what);
}

std::string build_resource_section(std::vector<ResourceData> resources, uint32_t section_rva) {
    std::sort(resources.begin(), resources.end(), [](const ResourceData& a, const ResourceData& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    std::vector<uint16_t> types;
    for (const ResourceData& resource : resources) {
        if (types.empty() || types.back() != resource.type) types.push_back(resource.type);
    }
    // Layout: root, one id directory per type, one language directory per
    // resource, the data entries, then the data.
    const size_t root_size = kResourceDirectorySize + types.size() * kResourceEntrySize;
    size_t id_directories_size = 0;
    for (uint16_t type : types) {
        const size_t ids = static_cast<size_t>(std::count_if(
            resources.begin(), resources.end(), [&](const ResourceData& r) { return r.type == type; }));
        id_directories_size += kResourceDirectorySize + ids * kResourceEntrySize;
    }
    const size_t language_directories_at = root_size + id_directories_size;
    const size_t language_directory_size = kResourceDirectorySize + kResourceEntrySize;
    const size_t data_entries_at = language_directories_at + resources.size() * language_directory_size;
    size_t data_at = align_up(data_entries_at + resources.size() * kResourceDataEntrySize, kResourceDataAlignment);

    std::string out;
    auto directory_head = [&](size_t numbered) {
        append32(out, 0);  // characteristics
        append32(out, 0);  // time stamp: none, so the same input gives the same bytes
        append32(out, 0);  // version
        append16(out, 0);  // named entries: none, every id is a number
        append16(out, static_cast<uint16_t>(numbered));
    };
    auto entry = [&](uint32_t name, uint32_t target) {
        append32(out, name);
        append32(out, target);
    };

    directory_head(types.size());
    size_t next_id_directory = root_size;
    for (uint16_t type : types) {
        entry(type, kResourceSubdirectoryFlag | static_cast<uint32_t>(next_id_directory));
        const size_t ids = static_cast<size_t>(std::count_if(
            resources.begin(), resources.end(), [&](const ResourceData& r) { return r.type == type; }));
        next_id_directory += kResourceDirectorySize + ids * kResourceEntrySize;
    }
    size_t index = 0;
    for (uint16_t type : types) {
        size_t ids = 0;
        for (const ResourceData& resource : resources) ids += resource.type == type ? 1 : 0;
        directory_head(ids);
        for (; index < resources.size() && resources[index].type == type; ++index) {
            entry(resources[index].id,
                  kResourceSubdirectoryFlag | static_cast<uint32_t>(language_directories_at + index * language_directory_size));
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        directory_head(1);
        entry(0, static_cast<uint32_t>(data_entries_at + i * kResourceDataEntrySize));  // neutral language
    }
    std::vector<size_t> data_offsets;
    for (const ResourceData& resource : resources) {
        data_offsets.push_back(data_at);
        append32(out, static_cast<uint32_t>(section_rva + data_at));
        append32(out, static_cast<uint32_t>(resource.data.size()));
        append32(out, 0);  // code page
        append32(out, 0);
        data_at = align_up(data_at + resource.data.size(), kResourceDataAlignment);
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        out.resize(data_offsets[i], '\0');
        out.append(resources[i].data.data(), resources[i].data.size());
    }
    out.resize(align_up(out.size(), kResourceDataAlignment), '\0');
    return out;
}

std::string replace_resources(const PeImage& image, const std::vector<ResourceData>& resources,
                              const std::string& what) {
    const uint64_t raw_end = check_rewritable(image, what);
    ResourceRewrite plan = plan_sections(image, raw_end, what);
    std::string out = place_resource_section(image, resources, plan);
    move_following_sections(image, plan, out);
    if (out.size() > UINT32_MAX) throw ToolError("the launcher would be larger than 4 GiB");
    write_headers(image, plan, out);
    return out;
}
}  // namespace packer
