// Unpacking a bundle (a bundle file or a launcher's) into a folder, as the
// launcher would, for a user who wants to see what a launcher carries.
#pragma once

#include <cstdint>
#include <filesystem>

#include "packer/bundle/list_verify.h"

namespace packer {

// Writes every entry of the bundle at `source` under `folder`, which this
// makes new (anything already at the name is refused), every file and
// folder inside made new without following a link (see NewTree). The whole bundle is read and checked first (checksums,
// records, and every name against the rules the launcher applies: no
// escaping, no drive or device names), so a refused bundle writes nothing;
// should writing fail half-way, what was written is removed again. Throws a
// ToolError naming the file or entry.
BundleContents extract_bundle(const std::filesystem::path& source, const std::filesystem::path& folder);

}  // namespace packer
