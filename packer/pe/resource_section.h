// The resources of a 64-bit Windows executable: finding one, and writing a
// new resource section in place of the old one. Nothing here asks the
// platform, so the packing tool rewrites launchers the same way on every
// build machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/pe_image.h"

namespace packer {

// The resource section is placed at a multiple of this in the file, whatever
// the image's own file alignment, so the system can map the bundle in whole
// pages instead of reading it.
constexpr uint32_t kResourceFilePlacement = 4096;

// The data of resource `type`/`id` in its first language, or nothing when
// the image has no such resource. Throws a ToolError when the resource
// directory is damaged.
std::optional<std::string_view> find_resource(const PeImage& image, uint16_t type, uint16_t id,
                                              const std::string& what);

// The bundle a launcher carries, its resource RT_RCDATA 27
// (common/bundle_format.h), or nothing for a launcher without one. Throws a
// ToolError when the resource directory is damaged.
std::optional<std::string_view> find_bundle_resource(const PeImage& image, const std::string& what);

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

}  // namespace packer
