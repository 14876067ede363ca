// The headers of any PE file (32- or 64-bit, executable or library) read
// leniently from its first bytes: what the tool needs to look at the files
// it packs (signature, imports, exports, kind) without refusing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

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

struct PeHeaders {
    uint16_t machine = 0;
    uint16_t file_characteristics = 0;
    uint16_t magic = 0;                   // kPe32Magic or kPe32PlusMagic
    size_t optional_offset = 0;           // file offset of the optional header
    size_t directories_offset = 0;        // file offset of the data directories
    std::vector<PeDirectory> directories; // as many as the header holds
    std::vector<PeSection> sections;
};

// The headers of the PE file whose first bytes are `head`; nothing when it
// is not one or its headers do not fit in `head`.
std::optional<PeHeaders> read_pe_headers(std::string_view head);

// The file offset of `rva` when `size` bytes from it lie in one section's
// raw data of `file_size` bytes; nothing otherwise.
std::optional<uint64_t> file_offset_of_rva(const PeHeaders& headers, uint64_t file_size, uint32_t rva,
                                           uint32_t size);

}  // namespace packer
