// The one reader of PE headers in the tool: the headers of any PE file (32-
// or 64-bit, executable or library) read from its first bytes. Lenient
// readers (signature, imports, exports, kind, the doctor's checks) take what
// it finds; read_pe_image (pe_image.h) adds the checks a launcher to rewrite
// must pass on top of it.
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
    uint16_t optional_size = 0;
    size_t directories_offset = 0;        // file offset of the data directories
    uint32_t declared_directory_count = 0;  // as the header says, whether or not they fit
    std::vector<PeDirectory> directories; // as many as the optional header holds
    size_t section_table_offset = 0;
    std::vector<PeSection> sections;
    // Fields at the same place in both forms of the optional header; zero
    // where the optional header is too short to hold them.
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;
};

// Why read_pe_headers found no headers.
enum class PeHeadersProblem {
    None,
    NotPe,                // no "MZ" or no "PE\0\0" where the DOS header points
    HeaderOutside,        // the PE or file header runs past the bytes
    OptionalOutside,      // the optional header runs past the bytes
    UnknownMagic,         // neither PE32 nor PE32+
    SectionTableOutside,  // the section table runs past the bytes
};

// The headers of the PE file whose first bytes are `head`; nothing when it
// is not one or its headers do not fit in `head` (`why`, when given, says
// which).
std::optional<PeHeaders> read_pe_headers(std::string_view head, PeHeadersProblem* why = nullptr);

// The file offset of `rva` when `size` bytes from it lie in one section's
// raw data of `file_size` bytes; nothing otherwise.
std::optional<uint64_t> file_offset_of_rva(const PeHeaders& headers, uint64_t file_size, uint32_t rva,
                                           uint32_t size);

// The data directory `index` when it is set (address and size both non-zero).
const PeDirectory* set_directory(const PeHeaders& headers, int index);

}  // namespace packer
