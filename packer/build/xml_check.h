// A small check that a text is well-formed XML, enough to refuse a file that
// is not a manifest before it goes into a launcher: the system would refuse
// it only when the launcher starts ("side-by-side configuration is
// incorrect"). Entities and the DTD are not looked into.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace packer {

// Why `text` is not well-formed XML (a tag or comment not closed, end tags
// that do not match, text or a second element beside the root), or nothing.
std::optional<std::string> xml_problem(std::string_view text);

// Whether `text` has an element named `name` (with or without a namespace
// prefix).
bool has_element(std::string_view text, std::string_view name);

}  // namespace packer
