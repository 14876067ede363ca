// The bill of materials a launcher carries: a CycloneDX JSON document (the
// launcher's own component, then every bundled file with its path, size,
// SHA-256 and, for PE files, the version block's fields and the signer),
// written by `build` as a resource and printed by `sbom`, which can also
// give the same facts as an SPDX document. The document holds no time and
// no random serial number, so a reproducible build stays byte-identical.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/build/release_facts.h"
#include "packer/pe/pe_image.h"

namespace packer {

// Where the document sits: resource RT_RCDATA 28, beside the bundle (27).
constexpr uint16_t kBillOfMaterialsResourceType = 10;
constexpr uint16_t kBillOfMaterialsResourceId = 28;

// The launcher as the bill of materials names it: the settings' product,
// company and version, and the file name its version block states.
struct LauncherComponent {
    std::u16string product;
    std::u16string company;
    std::u16string version_text;
    std::u16string file_name;
};

// The CycloneDX 1.6 document (JSON, one line and a line feed).
std::string cyclonedx_document(const LauncherComponent& launcher, const std::vector<BundledFile>& files);

// The same facts as an SPDX 2.3 document (JSON). `created` is the creation
// time the format requires, as "YYYY-MM-DDThh:mm:ssZ".
std::string spdx_document(const LauncherComponent& launcher, const std::vector<BundledFile>& files,
                          const std::string& created);

// The document a launcher carries, or nothing. Throws a ToolError when the
// resource directory is damaged.
std::optional<std::string_view> find_bill_of_materials(const PeImage& image, const std::string& what);

}  // namespace packer
