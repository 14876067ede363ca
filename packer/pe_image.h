// Reading and rewriting a 64-bit Windows executable as bytes: its headers,
// sections and data directories, its resources, and a new resource section
// in place of the old one. Nothing here asks the platform, so the packing
// tool rewrites launchers the same way on every build machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

// Data directory slots used here.
constexpr int kResourceDirectory = 2;
constexpr int kCertificateDirectory = 4;
constexpr int kBaseRelocationDirectory = 5;

// The layout every PE file shares: where the offset of the PE header sits in
// the DOS header, and the sizes of the file header and of a section header.
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;

// Little-endian fields, read from an image's bytes; the caller has checked
// that they lie within.
uint16_t get16(std::string_view bytes, size_t at);
uint32_t get32(std::string_view bytes, size_t at);

constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;

// The resource section is placed at a multiple of this in the file, whatever
// the image's own file alignment, so the system can map the bundle in whole
// pages instead of reading it.
constexpr uint32_t kResourceFilePlacement = 4096;

struct PeSection {
    std::string name;  // up to 8 characters
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    uint32_t characteristics = 0;
};

struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeImage {
    std::string bytes;
    uint32_t optional_offset = 0;       // file offset of the optional header
    uint32_t section_table_offset = 0;
    uint16_t subsystem = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    std::vector<PeDirectory> directories;
    std::vector<PeSection> sections;    // in the order of the section table
};

// Parses `bytes` as a PE32+ image for x86-64. `what` names the file in
// messages. Throws a ToolError when it is not such an image or its headers
// or sections point outside the file.
PeImage read_pe_image(std::string bytes, const std::string& what);

// Whether `bytes` starts like an executable ("MZ"): bundles start with "KAY".
bool looks_like_executable(std::string_view bytes);

// The bytes at `rva`..`rva + size` when they lie wholly in one section's raw
// data; nothing otherwise.
std::optional<std::string_view> bytes_at_rva(const PeImage& image, uint32_t rva, uint32_t size);

// The index of the section that holds the resource directory, if any.
std::optional<size_t> resource_section_index(const PeImage& image);

// The data of resource `type`/`id` in its first language, or nothing when
// the image has no such resource. Throws a ToolError when the resource
// directory is damaged.
std::optional<std::string_view> find_resource(const PeImage& image, uint16_t type, uint16_t id,
                                              const std::string& what);

// One resource to write: integer type and id, neutral language.
struct ResourceData {
    uint16_t type = 0;
    uint16_t id = 0;
    std::string_view data;
};

// The bytes of a resource section that starts at `section_rva`: the
// directory tree (type, id, language 0), the data entries, then each
// resource's data at a multiple of 8. Entries are sorted by type and id as
// the format requires; a type/id pair may appear once.
std::string build_resource_section(std::vector<ResourceData> resources, uint32_t section_rva);

// The whole file with its resources replaced by `resources`. The new
// resource section takes the old one's place (or is added after the last
// section when there is none) and starts at a multiple of
// kResourceFilePlacement in the file; sections after it are moved when they
// are reached through data directories alone (the base relocations), and
// refused otherwise. Size of image, size of initialised data, the resource
// directory entry and the checksum are set to match. Every other byte of the
// image stays as it was. Throws a ToolError for an image that is signed, has
// data after its last section, or has no room for what is asked.
std::string replace_resources(const PeImage& image, const std::vector<ResourceData>& resources,
                              const std::string& what);

// The image checksum as the system computes it: the 16-bit one's-complement
// style sum of the file (the checksum field itself counted as zero), folded,
// plus the file length.
uint32_t pe_checksum(std::string_view bytes, size_t checksum_offset);

// File offset of the checksum field.
size_t checksum_offset(const PeImage& image);

}  // namespace packer
