// What a release needs to know of the PE files it ships and of every file
// in a bundle: hashes, the version block, the signature and whether it
// holds, the checksum, and sections that antivirus heuristics distrust.
// Gathered once here; the bill of materials and the doctor render them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/build/launcher_resources.h"
#include "packer/pe/authenticode.h"

namespace packer {

// A PE file is read whole to look into it; larger ones are hashed as they
// stream past and listed without their PE facts.
constexpr uint64_t kMaxInspectedPeBytes = uint64_t{512} << 20;

struct PeFacts {
    bool library = false;  // a DLL (else a program)
    std::optional<VersionBlockText> version_block;
    AuthenticodeCheck signature;
    uint32_t stated_checksum = 0;
    uint32_t actual_checksum = 0;
    // Section names that packers such as UPX leave (UPX0, UPX1, .UPX ...).
    std::vector<std::string> packer_sections;
    // Sections both writable and executable.
    std::vector<std::string> writable_executable_sections;

    bool checksum_correct() const { return stated_checksum == actual_checksum; }
};

// `bytes` (the whole file) as a PE file, or nothing when it is none.
// `what` names it in signature problems.
std::optional<PeFacts> inspect_pe(std::string_view bytes, const std::string& what);

// The value of `key` in a version block's string table, or empty.
std::u16string version_string(const VersionBlockText& block, std::u16string_view key);

struct BundledFile {
    std::u16string name;  // as the bundle holds it, with backslashes
    uint64_t size = 0;
    std::string sha256;   // lower-case hex
    std::string sha1;     // lower-case hex (SPDX wants it beside SHA-256)
    bool starts_like_pe = false;
    std::optional<PeFacts> pe;  // for PE files up to kMaxInspectedPeBytes
};

// Every file of `bundle` in bundle order, decoded as `verify` decodes it.
// Throws a ToolError naming `where` when the bundle is damaged.
std::vector<BundledFile> inspect_bundle(const std::string& bundle, const std::string& where);

}  // namespace packer
