/*
 * Parses a 64-bit PE file held in memory, looks up resources in it, and builds a copy with a new
 * resource section. read_pe_image comes first: it checks the headers, the directory count and the
 * file range of each section with raw data, and the later functions index into the PeImage on the
 * strength of that. A lookup walks the resource tree to a data entry, whose address bytes_at_rva
 * turns into file bytes. replace_resources works on copies of the section and directory lists,
 * writes the output front to back, then patches the headers, with the checksum last.
 */
#include "packer/pe_image.h"

#include <algorithm>
#include <cstring>

#include "packer/tool_error.h"

namespace packer {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr size_t kDosHeaderSize = 64;
// Fields of the PE32+ optional header, by offset.
constexpr size_t kSizeOfInitializedDataField = 8;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kSizeOfImageField = 56;
constexpr size_t kSizeOfHeadersField = 60;
constexpr size_t kCheckSumField = 64;
constexpr size_t kSubsystemField = 68;
constexpr size_t kDirectoryCountField = 108;
constexpr size_t kDirectoriesField = 112;
constexpr size_t kDirectorySize = 8;
// Resource directory records.
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
// The same top bit has a different meaning in each field of an entry: in the target it marks a
// subdirectory rather than a data entry, in the name it marks a string name rather than an
// integer.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kNameFlag = 0x80000000u;
constexpr uint32_t kResourceDataAlignment = 8;
// Initialised data, readable: what a resource section is.
constexpr uint32_t kResourceSectionCharacteristics = 0x40000040u;
constexpr uint32_t kInitializedDataFlag = 0x00000040u;

void put16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
    put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void append32(std::string& out, uint32_t value) {
    out.append(4, '\0');
    put32(out, out.size() - 4, value);
}

// Rounds up to a multiple, so 0x7400 with alignment 0x1000 gives 0x8000 and an exact multiple
// stays as it is. The alignment must not be zero; read_pe_image refuses images where either of
// theirs is.
uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

[[noreturn]] void damaged(const std::string& what, const std::string& why) {
    throw ToolError(what + " is not a usable launcher image: " + why);
}

// Compares `size` with the room left instead of adding it to `offset`, so huge values cannot wrap.
// In a file of 1000 bytes, offset 900 with size 200 fails because only 100 remain; size 0 at
// offset 1000 passes.
void check_within(const std::string& what, uint64_t offset, uint64_t size, uint64_t file_size, const char* part) {
    if (offset > file_size || size > file_size - offset) damaged(what, std::string(part) + " lies outside the file");
}

// A directory lies in `section` when it starts inside its virtual range.
bool section_holds(const PeSection& section, uint32_t rva) {
    // Either size can be the larger: raw data is padded to the file alignment, while a virtual
    // size can include a tail that is not in the file. The first test keeps the subtraction from
    // wrapping.
    return rva >= section.virtual_address &&
           rva - section.virtual_address < std::max(section.virtual_size, section.raw_size);
}

}  // namespace

// The casts to uint8_t matter where char is signed: a byte such as 0x86 would otherwise be
// sign-extended and spoil the high half. There is no bounds check, so callers must know that at +
// 1 is inside.
uint16_t get16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t get32(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(get16(bytes, at)) | static_cast<uint32_t>(get16(bytes, at + 2)) << 16;
}

bool looks_like_executable(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// Takes ownership of the bytes, and the offsets it records refer to image.bytes. Each part of the
// headers is checked to lie within the file before its fields are read, so the order of the checks
// has to stay.
PeImage read_pe_image(std::string bytes, const std::string& what) {
    PeImage image;
    image.bytes = std::move(bytes);
    // Must be taken after the move, since it has to view the string that the image now owns.
    const std::string_view b = image.bytes;
    if (b.size() < kDosHeaderSize || !looks_like_executable(b)) {
        throw ToolError(what + " is not a Windows executable");
    }
    const uint32_t nt = get32(b, kPeOffsetField);
    check_within(what, nt, 4 + kFileHeaderSize, b.size(), "the PE header");
    // The explicit length keeps the two zero bytes of the signature; a view made from the bare
    // literal would stop after "PE".
    if (b.compare(nt, 4, std::string_view("PE\0\0", 4)) != 0) throw ToolError(what + " is not a Windows executable");
    const size_t file_header = nt + 4;
    const uint16_t machine = get16(b, file_header);
    const uint16_t section_count = get16(b, file_header + 2);
    const uint16_t optional_size = get16(b, file_header + 16);
    image.optional_offset = static_cast<uint32_t>(file_header + kFileHeaderSize);
    check_within(what, image.optional_offset, optional_size, b.size(), "the optional header");
    // A minimum of 112 bytes puts the fixed fields read below, up to the directory count at 108,
    // inside the range just checked. The magic is tested last because it may be read only once the
    // size is known to suffice.
    if (machine != kMachineAmd64 || optional_size < kDirectoriesField ||
        get16(b, image.optional_offset) != kPe32PlusMagic) {
        throw ToolError(what + " is not a 64-bit Windows image (x86-64)");
    }
    const size_t optional = image.optional_offset;
    image.section_alignment = get32(b, optional + kSectionAlignmentField);
    image.file_alignment = get32(b, optional + kFileAlignmentField);
    image.size_of_headers = get32(b, optional + kSizeOfHeadersField);
    image.subsystem = get16(b, optional + kSubsystemField);
    // A power of two shares no bits with the number below it: 0x200 & 0x1FF is 0. Zero would pass
    // that test too, so it is refused separately; align_up divides by these values.
    if (image.file_alignment == 0 || image.section_alignment == 0 ||
        (image.file_alignment & (image.file_alignment - 1)) != 0 ||
        (image.section_alignment & (image.section_alignment - 1)) != 0) {
        damaged(what, "its alignments are not powers of two");
    }
    const uint32_t directory_count = get32(b, optional + kDirectoryCountField);
    // Requiring the relocation entry also guarantees the certificate and resource entries, which
    // have lower indexes, so later code uses all three without checking. The entries must also fit
    // the declared header size: 16 of them need 112 + 16 * 8 = 240 bytes.
    if (directory_count <= kBaseRelocationDirectory ||
        kDirectoriesField + uint64_t{directory_count} * kDirectorySize > optional_size) {
        damaged(what, "its data directories are cut short");
    }
    for (uint32_t i = 0; i < directory_count; ++i) {
        const size_t at = optional + kDirectoriesField + i * kDirectorySize;
        image.directories.push_back({get32(b, at), get32(b, at + 4)});
    }
    // The table starts where the declared optional header size ends, not after the last directory,
    // as the header may be longer than its directories.
    image.section_table_offset = static_cast<uint32_t>(optional + optional_size);
    check_within(what, image.section_table_offset, uint64_t{section_count} * kSectionHeaderSize, b.size(),
                 "the section table");
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = image.section_table_offset + i * kSectionHeaderSize;
        PeSection section;
        // A name that fills all 8 bytes has no terminating zero, so the search for one is limited
        // to the field.
        section.name = std::string(b.substr(at, 8).data(), strnlen(b.data() + at, 8));
        section.virtual_size = get32(b, at + 8);
        section.virtual_address = get32(b, at + 12);
        section.raw_size = get32(b, at + 16);
        section.raw_offset = get32(b, at + 20);
        section.characteristics = get32(b, at + 36);
        // Without raw data the offset is left unchecked, so other code must not use it to reach
        // into the file.
        if (section.raw_size > 0) {
            check_within(what, section.raw_offset, section.raw_size, b.size(), ("section " + section.name).c_str());
        }
        image.sections.push_back(section);
    }
    return image;
}

// The result is a view into image.bytes and is valid only as long as the image keeps them.
std::optional<std::string_view> bytes_at_rva(const PeImage& image, uint32_t rva, uint32_t size) {
    for (const PeSection& section : image.sections) {
        if (rva < section.virtual_address) continue;
        const uint64_t inside = rva - section.virtual_address;
        // The whole range must have bytes in the file. In a section at 0x3000 with 0x400 raw
        // bytes, 0x100 bytes at 0x3300 just fit and 0x101 do not; nor does anything in a tail that
        // exists only in memory.
        if (inside + size > section.raw_size || inside >= std::max(section.virtual_size, section.raw_size)) continue;
        return std::string_view(image.bytes).substr(section.raw_offset + inside, size);
    }
    return std::nullopt;
}

// Gives nothing both for an absent directory and for one whose address no section holds.
// find_resource then reports no resource, and replace_resources adds a section.
std::optional<size_t> resource_section_index(const PeImage& image) {
    const PeDirectory& directory = image.directories[kResourceDirectory];
    if (directory.rva == 0 || directory.size == 0) return std::nullopt;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        if (section_holds(image.sections[i], directory.rva)) return i;
    }
    return std::nullopt;
}

std::optional<std::string_view> find_resource(const PeImage& image, uint16_t type, uint16_t id,
                                              const std::string& what) {
    const std::optional<size_t> index = resource_section_index(image);
    if (!index) return std::nullopt;
    const PeSection& section = image.sections[*index];
    const uint32_t root_rva = image.directories[kResourceDirectory].rva;
    // section_holds also accepts an address beyond the raw data when the virtual size is larger.
    // The length computed below would wrap for such an address.
    if (root_rva - section.virtual_address >= section.raw_size) damaged(what, "its resource directory is damaged");
    // Offsets within the tree count from its root, so the view begins there. It runs to the end of
    // the section's raw data, and the declared directory size is not used as a limit.
    const std::string_view tree = std::string_view(image.bytes).substr(
        section.raw_offset + (root_rva - section.virtual_address),
        section.raw_size - (root_rva - section.virtual_address));
    // damaged() never returns, so a failed check below ends the lookup even though the result of
    // fail() is ignored.
    auto fail = [&]() -> std::optional<std::string_view> { damaged(what, "its resource directory is damaged"); };

    // Follows the entry named `wanted` (or the first one when `wanted` is
    // empty) of the directory at `offset`; gives the entry's target field.
    auto follow = [&](uint32_t offset, std::optional<uint16_t> wanted) -> std::optional<uint32_t> {
        if (uint64_t{offset} + kResourceDirectorySize > tree.size()) fail();
        const uint32_t named = get16(tree, offset + 12);
        const uint32_t numbered = get16(tree, offset + 14);
        if (offset + kResourceDirectorySize + uint64_t{named + numbered} * kResourceEntrySize > tree.size()) fail();
        for (uint32_t i = 0; i < named + numbered; ++i) {
            const size_t at = offset + kResourceDirectorySize + i * kResourceEntrySize;
            const uint32_t name = get32(tree, at);
            // With a wanted number, entries named by a string are passed over. Without one, the
            // first entry is taken whatever its name, which is how the language level is resolved.
            if (wanted && ((name & kNameFlag) != 0 || name != *wanted)) continue;
            return get32(tree, at + 4);
        }
        return std::nullopt;
    };
    // The three levels are type, id and language. A missing entry just means there is no such
    // resource, but a target of the wrong kind for its level is damage. The flag bit is removed
    // before the target serves as an offset.
    std::optional<uint32_t> target = follow(0, type);
    if (!target) return std::nullopt;
    if ((*target & kSubdirectoryFlag) == 0) fail();
    target = follow(*target & ~kSubdirectoryFlag, id);
    if (!target) return std::nullopt;
    if ((*target & kSubdirectoryFlag) == 0) fail();
    target = follow(*target & ~kSubdirectoryFlag, std::nullopt);
    if (!target) return std::nullopt;
    if ((*target & kSubdirectoryFlag) != 0 || uint64_t{*target} + kResourceDataEntrySize > tree.size()) fail();
    // Unlike the offsets inside the tree, the data entry holds an address relative to the image,
    // so it is looked up over all sections.
    const std::optional<std::string_view> data = bytes_at_rva(image, get32(tree, *target), get32(tree, *target + 4));
    if (!data) fail();
    return data;
}

// Works out the place of each part first, because directories point ahead to parts not yet
// written. The writing steps below must keep the same order and sizes, or those offsets would
// point at the wrong records.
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
    // For two resources of different types the root takes 16 + 2 * 8 = 32 bytes and the id
    // directories 2 * 24 = 48, so the language directories start at 80, the data entries at 128
    // and the data at 160.
    const size_t language_directories_at = root_size + id_directories_size;
    const size_t language_directory_size = kResourceDirectorySize + kResourceEntrySize;
    const size_t data_entries_at = language_directories_at + resources.size() * language_directory_size;
    size_t data_at = align_up(data_entries_at + resources.size() * kResourceDataEntrySize, kResourceDataAlignment);

    std::string out;
    auto directory_head = [&](size_t numbered) {
        append32(out, 0);  // characteristics
        append32(out, 0);  // time stamp: none, so the same input gives the same bytes
        append32(out, 0);  // version
        // The count of string-named entries stays zero; the next two bytes receive the count of
        // numbered ones.
        out.append(2, '\0');
        out.append(2, '\0');
        put16(out, out.size() - 2, static_cast<uint16_t>(numbered));
    };
    auto entry = [&](uint32_t name, uint32_t target) {
        append32(out, name);
        append32(out, target);
    };

    directory_head(types.size());
    size_t next_id_directory = root_size;
    for (uint16_t type : types) {
        entry(type, kSubdirectoryFlag | static_cast<uint32_t>(next_id_directory));
        const size_t ids = static_cast<size_t>(std::count_if(
            resources.begin(), resources.end(), [&](const ResourceData& r) { return r.type == type; }));
        next_id_directory += kResourceDirectorySize + ids * kResourceEntrySize;
    }
    // Runs on across the types without being reset. Sorting has put each type's resources side by
    // side, so resource number `index` owns the language directory with the same number.
    size_t index = 0;
    for (uint16_t type : types) {
        size_t ids = 0;
        for (const ResourceData& resource : resources) ids += resource.type == type ? 1 : 0;
        directory_head(ids);
        for (; index < resources.size() && resources[index].type == type; ++index) {
            entry(resources[index].id,
                  kSubdirectoryFlag | static_cast<uint32_t>(language_directories_at + index * language_directory_size));
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        directory_head(1);
        // The target carries no subdirectory flag, which marks it as a data entry and ends the
        // tree.
        entry(0, static_cast<uint32_t>(data_entries_at + i * kResourceDataEntrySize));  // neutral language
    }
    std::vector<size_t> data_offsets;
    for (const ResourceData& resource : resources) {
        data_offsets.push_back(data_at);
        // An address rather than an offset in the section, so the finished bytes are right only at
        // the `section_rva` they were built for. The size that follows is the exact one, without
        // the padding.
        append32(out, static_cast<uint32_t>(section_rva + data_at));
        append32(out, static_cast<uint32_t>(resource.data.size()));
        append32(out, 0);  // code page
        append32(out, 0);
        data_at = align_up(data_at + resource.data.size(), kResourceDataAlignment);
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Fills the gap up to the aligned start with zeros, so the data lands exactly where its
        // entry says.
        out.resize(data_offsets[i], '\0');
        out.append(resources[i].data.data(), resources[i].data.size());
    }
    out.resize(align_up(out.size(), kResourceDataAlignment), '\0');
    return out;
}

size_t checksum_offset(const PeImage& image) {
    return image.optional_offset + kCheckSumField;
}

// A 16-bit sum with the carry folded back in, plus the file length. The checksum field itself is
// left out, so its old value has no influence; `checksum_at` must be even, as the loop visits even
// offsets only.
uint32_t pe_checksum(std::string_view bytes, size_t checksum_at) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (i == checksum_at || i == checksum_at + 2) continue;
        sum += get16(bytes, i);
        // Folding adds the carry to the low half: 0xFFFF + 2 = 0x10001 becomes 2. The sum stays
        // within 16 bits after each step, however long the file is.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<uint8_t>(bytes.back());
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + bytes.size());
}

std::string replace_resources(const PeImage& image, const std::vector<ResourceData>& resources,
                              const std::string& what) {
    const std::string_view old = image.bytes;
    if (image.directories[kCertificateDirectory].size != 0) {
        throw ToolError(what + " is signed; building on it would break the signature (sign the result instead)");
    }
    // The sections must follow each other in the file and in memory in the
    // order of the table, which is how linkers lay them out.
    uint64_t raw_end = image.size_of_headers;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection& section = image.sections[i];
        if (i > 0 && section.virtual_address < image.sections[i - 1].virtual_address) {
            damaged(what, "its sections are not in address order");
        }
        if (section.raw_size == 0) continue;
        // raw_end starts at the size of the headers, so this also refuses a section whose data
        // overlaps them. Sections without raw data take no part in the order.
        if (section.raw_offset < raw_end) damaged(what, "its sections are not in file order");
        raw_end = uint64_t{section.raw_offset} + section.raw_size;
    }
    if (raw_end < old.size()) {
        throw ToolError(what + " has " + std::to_string(old.size() - raw_end) +
                        " bytes after its last section (debug data or a signature?); build from a launcher without them");
    }

    std::vector<PeSection> sections = image.sections;
    std::optional<size_t> index = resource_section_index(image);
    // The section is replaced as a whole and the new tree is written at its start, so anything in
    // front of the old directory would be lost.
    if (index && image.directories[kResourceDirectory].rva != sections[*index].virtual_address) {
        damaged(what, "its resource directory does not start its section");
    }
    uint32_t old_resource_raw = 0;
    uint64_t copied_until = old.size();  // the file is copied unchanged up to here
    if (index) {
        // Without raw data the section's file offset is unchecked and could not mark where copying
        // stops.
        if (sections[*index].raw_size == 0) damaged(what, "its resource section holds no data");
        old_resource_raw = sections[*index].raw_size;
        copied_until = sections[*index].raw_offset;
        // Later sections move; only those that nothing but a data directory
        // points into (the base relocations) can.
        for (size_t i = *index + 1; i < sections.size(); ++i) {
            const PeDirectory& relocations = image.directories[kBaseRelocationDirectory];
            // The relocations must be in this section, and the loop below makes sure that no other
            // directory in use starts there as well. One such directory is enough to refuse the
            // image.
            const bool only_relocations = relocations.size != 0 && section_holds(sections[i], relocations.rva);
            for (size_t d = 0; d < image.directories.size() && only_relocations; ++d) {
                if (d != kBaseRelocationDirectory && image.directories[d].size != 0 &&
                    section_holds(sections[i], image.directories[d].rva)) {
                    damaged(what, "section " + sections[i].name + " after the resources holds more than relocations");
                }
            }
            if (!only_relocations) {
                damaged(what, "section " + sections[i].name + " follows the resources and cannot be moved");
            }
        }
    } else {
        // A new section header must fit between the table and the first
        // section's data.
        const uint64_t table_end = image.section_table_offset + (sections.size() + 1) * kSectionHeaderSize;
        // The loop above found no section data below size_of_headers, so a header that ends by
        // then overwrites none of it.
        if (table_end > image.size_of_headers) damaged(what, "its headers have no room for a resource section");
        PeSection added;
        added.name = ".rsrc";
        added.characteristics = kResourceSectionCharacteristics;
        const PeSection& last = sections.back();
        // The first aligned address after the last section, measured by the larger of its sizes so
        // that the two cannot overlap in memory.
        added.virtual_address = static_cast<uint32_t>(
            align_up(uint64_t{last.virtual_address} + std::max(last.virtual_size, last.raw_size),
                     image.section_alignment));
        sections.push_back(added);
        index = sections.size() - 1;
        copied_until = raw_end;
    }

    std::string out(old.substr(0, copied_until));
    const std::string resource_bytes = build_resource_section(resources, sections[*index].virtual_address);
    PeSection& resource = sections[*index];
    // Both values are powers of two, so a multiple of the larger one satisfies both.
    resource.raw_offset = static_cast<uint32_t>(align_up(out.size(), std::max(kResourceFilePlacement,
                                                                                image.file_alignment)));
    // The virtual size is the exact length of the tree and data, while the raw size is rounded up
    // to the file alignment and the difference is filled with zeros.
    resource.virtual_size = static_cast<uint32_t>(resource_bytes.size());
    resource.raw_size = static_cast<uint32_t>(align_up(resource_bytes.size(), image.file_alignment));
    out.resize(resource.raw_offset, '\0');
    out += resource_bytes;
    out.resize(uint64_t{resource.raw_offset} + resource.raw_size, '\0');

    std::vector<PeDirectory> directories = image.directories;
    directories[kResourceDirectory] = {resource.virtual_address, static_cast<uint32_t>(resource_bytes.size())};
    uint64_t next_address = align_up(uint64_t{resource.virtual_address} + resource.virtual_size,
                                     image.section_alignment);
    for (size_t i = *index + 1; i < sections.size(); ++i) {
        PeSection& moved = sections[i];
        const PeSection& before = image.sections[i];
        // Signed, because the new resources may be smaller and pull the section down. If resources
        // at 0x5000 grow to 0x2400 bytes, the next section starts at 0x8000; coming from 0x6000 it
        // shifts by 0x2000.
        const int64_t shift = static_cast<int64_t>(next_address) - before.virtual_address;
        for (PeDirectory& directory : directories) {
            // Tested against the section's old range, since the directory still holds its old
            // address.
            if (directory.size != 0 && section_holds(before, directory.rva)) {
                directory.rva = static_cast<uint32_t>(directory.rva + shift);
            }
        }
        moved.virtual_address = static_cast<uint32_t>(next_address);
        if (moved.raw_size > 0) {
            moved.raw_offset = static_cast<uint32_t>(align_up(out.size(), image.file_alignment));
            out.resize(moved.raw_offset, '\0');
            // The contents are copied unchanged: relocations name addresses in the sections before
            // the resources, and those stay where they were.
            out.append(old.substr(before.raw_offset, before.raw_size));
        }
        next_address = align_up(next_address + std::max(moved.virtual_size, moved.raw_size), image.section_alignment);
    }
    if (out.size() > UINT32_MAX) throw ToolError("the launcher would be larger than 4 GiB");

    // Headers.
    const size_t optional = image.optional_offset;
    put16(out, optional - kFileHeaderSize + 2, static_cast<uint16_t>(sections.size()));
    for (size_t i = *index; i < sections.size(); ++i) {
        const size_t at = image.section_table_offset + i * kSectionHeaderSize;
        // Only an added section needs a fresh header. It is cleared first, so fields not set below
        // are zero; an existing header keeps its name and flags.
        if (i >= image.sections.size()) {
            out.replace(at, kSectionHeaderSize, std::string(kSectionHeaderSize, '\0'));
            std::memcpy(&out[at], sections[i].name.data(), std::min<size_t>(sections[i].name.size(), 8));
            put32(out, at + 36, sections[i].characteristics);
        }
        put32(out, at + 8, sections[i].virtual_size);
        put32(out, at + 12, sections[i].virtual_address);
        put32(out, at + 16, sections[i].raw_size);
        put32(out, at + 20, sections[i].raw_offset);
    }
    // next_address has already been rounded up past the last section, so the image size is a
    // multiple of the section alignment.
    put32(out, optional + kSizeOfImageField, static_cast<uint32_t>(next_address));
    if (resource.characteristics & kInitializedDataFlag) {
        const uint32_t initialized = get32(out, optional + kSizeOfInitializedDataField);
        // Takes out the old raw size, which is 0 for an added section, and puts in the new one:
        // 0x3000 - 0x800 + 0x2400 = 0x4C00. Unsigned arithmetic also gives the right result when
        // the section shrinks.
        put32(out, optional + kSizeOfInitializedDataField, initialized - old_resource_raw + resource.raw_size);
    }
    for (size_t d = 0; d < directories.size(); ++d) {
        put32(out, optional + kDirectoriesField + d * kDirectorySize, directories[d].rva);
        put32(out, optional + kDirectoriesField + d * kDirectorySize + 4, directories[d].size);
    }
    // Has to be the last write, since the sum covers the headers patched above.
    put32(out, optional + kCheckSumField, pe_checksum(out, optional + kCheckSumField));
    return out;
}

}  // namespace packer
