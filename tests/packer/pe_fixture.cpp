/*
 * Builds a one-section Windows image in memory and returns it as a string of file bytes. The
 * section is filled first, exports and then imports, because the headers need the addresses and
 * the length this yields; the headers are written last and the section put behind them. Positions
 * are kept as offsets, not pointers, so they stay good while the string grows. Both table writers
 * return an address and size that go straight into the data directories.
 */
#include "tests/packer/pe_fixture.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kDataRva = 0x1000;       // the one section, .rdata
constexpr uint32_t kHeaderSize = 0x200;
constexpr uint32_t kPeOffset = 0x40;

// Writes the low bytes of the value, lowest first as PE fields are stored, and grows the string
// with zeros if needed: 0x1000 in width 4 becomes 00 10 00 00.
void put(std::string& bytes, size_t at, uint64_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width, '\0');
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The section's data, laid out as it is appended; offsets are section
// offsets, RVAs are kDataRva plus them.
struct SectionData {
    std::string bytes;
    uint32_t rva(size_t offset) const { return static_cast<uint32_t>(kDataRva + offset); }
    // Pads to a multiple of 8 before handing out the block, so tables and 8-byte thunks are
    // aligned: with 68 bytes in use the next block starts at 72. The block is zeroed, and callers
    // rely on that for terminators and unset fields.
    size_t reserve(size_t size) {
        while (bytes.size() % 8 != 0) bytes.push_back('\0');
        const size_t at = bytes.size();
        bytes.resize(at + size, '\0');
        return at;
    }
    size_t text(const std::string& value) {
        const size_t at = reserve(value.size() + 1);
        bytes.replace(at, value.size(), value);
        return at;
    }
};

// The export directory: names sorted as the loader expects, each function
// pointing at the section's first byte.
std::pair<uint32_t, uint32_t> write_exports(SectionData& data, std::vector<std::string> names) {
    if (names.empty()) return {0, 0};
    std::sort(names.begin(), names.end());
    const size_t directory = data.reserve(40);
    const size_t dll_name = data.text("fixture.dll");
    const size_t functions = data.reserve(4 * names.size());
    const size_t name_pointers = data.reserve(4 * names.size());
    const size_t ordinals = data.reserve(2 * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t name = data.text(names[i]);
        put(data.bytes, functions + 4 * i, data.rva(0), 4);
        put(data.bytes, name_pointers + 4 * i, data.rva(name), 4);
        // The index into the function table, without the ordinal base of 1 added.
        put(data.bytes, ordinals + 2 * i, i, 2);
    }
    put(data.bytes, directory + 12, data.rva(dll_name), 4);
    put(data.bytes, directory + 16, 1, 4);  // ordinal base
    put(data.bytes, directory + 20, names.size(), 4);
    put(data.bytes, directory + 24, names.size(), 4);
    put(data.bytes, directory + 28, data.rva(functions), 4);
    put(data.bytes, directory + 32, data.rva(name_pointers), 4);
    put(data.bytes, directory + 36, data.rva(ordinals), 4);
    return {data.rva(directory), 40};
}

// One import descriptor per DLL, each importing "fixture_function" by name.
std::pair<uint32_t, uint32_t> write_imports(SectionData& data, const std::vector<std::string>& dlls, bool is_64_bit) {
    if (dlls.empty()) return {0, 0};
    const size_t thunk = is_64_bit ? 8 : 4;
    // The extra descriptor stays zero and ends the list: two DLLs take 60 bytes.
    const size_t descriptors = data.reserve(20 * (dlls.size() + 1));
    for (size_t i = 0; i < dlls.size(); ++i) {
        const size_t name = data.text(dlls[i]);
        const size_t hint_name = data.reserve(2 + 17);
        data.bytes.replace(hint_name + 2, 16, "fixture_function");
        // One entry and a zero one that ends the table. The entry is the RVA of the hint and name;
        // its top bit is clear, which marks an import by name.
        const size_t lookup = data.reserve(2 * thunk);
        const size_t addresses = data.reserve(2 * thunk);
        put(data.bytes, lookup, data.rva(hint_name), thunk);
        put(data.bytes, addresses, data.rva(hint_name), thunk);
        const size_t at = descriptors + 20 * i;
        put(data.bytes, at, data.rva(lookup), 4);
        put(data.bytes, at + 12, data.rva(name), 4);
        put(data.bytes, at + 16, data.rva(addresses), 4);
    }
    return {data.rva(descriptors), static_cast<uint32_t>(20 * (dlls.size() + 1))};
}

}  // namespace

std::string make_pe_fixture(const PeFixture& fixture) {
    SectionData data;
    data.reserve(16);  // stands for the code the exports point at
    const auto exports = write_exports(data, fixture.exports);
    const auto imports = write_imports(data, fixture.imports, fixture.is_64_bit);
    // Rounded up to whole file-alignment units: the main library's 224 bytes become 512.
    const uint32_t raw_size = static_cast<uint32_t>((data.bytes.size() + kFileAlignment - 1) / kFileAlignment *
                                                    kFileAlignment);
    data.bytes.resize(raw_size, '\0');

    const size_t optional_size = fixture.is_64_bit ? 240 : 224;
    // Where the 16 directory entries of 8 bytes start: 112 + 128 is 240 and 96 + 128 is 224, the
    // two optional header sizes.
    const size_t directories = fixture.is_64_bit ? 112 : 96;
    std::string image(kHeaderSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, kPeOffset, 4);
    image.replace(kPeOffset, 4, std::string("PE\0\0", 4));
    const size_t file_header = kPeOffset + 4;
    put(image, file_header, fixture.machine != 0 ? fixture.machine : fixture.is_64_bit ? 0x8664 : 0x14C, 2);
    put(image, file_header + 2, 1, 2);  // one section
    put(image, file_header + 16, optional_size, 2);
    put(image, file_header + 18, 0x0022 | (fixture.is_dll ? 0x2000 : 0), 2);
    const size_t optional = file_header + 20;
    put(image, optional, fixture.is_64_bit ? 0x20B : 0x10B, 2);
    put(image, optional + 16, 0, 4);  // no entry point
    put(image, optional + 20, kDataRva, 4);
    // The 32-bit header has one more 4-byte field before the image base, so the base is 4 bytes at
    // 28 there and 8 bytes at 24 here.
    if (fixture.is_64_bit) {
        put(image, optional + 24, 0x180000000ull, 8);
    } else {
        put(image, optional + 28, 0x10000000, 4);
    }
    put(image, optional + 32, kSectionAlignment, 4);
    put(image, optional + 36, kFileAlignment, 4);
    put(image, optional + 40, 6, 2);  // operating system 6.0
    put(image, optional + 48, 6, 2);  // subsystem 6.0
    // One page for the headers and one for the section, so the section's data has to fit in 0x1000
    // bytes.
    put(image, optional + 56, kDataRva + kSectionAlignment, 4);
    put(image, optional + 60, kHeaderSize, 4);
    put(image, optional + 68, fixture.subsystem, 2);
    put(image, optional + 70, 0x0160, 2);
    put(image, optional + directories - 4, 16, 4);
    put(image, optional + directories, exports.first, 4);
    put(image, optional + directories + 4, exports.second, 4);
    put(image, optional + directories + 8, imports.first, 4);
    put(image, optional + directories + 12, imports.second, 4);
    const size_t section = optional + optional_size;
    image.replace(section, 6, ".rdata");
    put(image, section + 8, data.bytes.size(), 4);
    put(image, section + 12, kDataRva, 4);
    put(image, section + 16, raw_size, 4);
    put(image, section + 20, kHeaderSize, 4);
    put(image, section + 36, 0x40000040, 4);
    // The 64-bit headers end at byte 368, within kHeaderSize, so the section lands at the file
    // offset 0x200 that its table entry gives.
    return image + data.bytes;
}

std::string make_main_library() {
    PeFixture fixture;
    fixture.exports = {"run_code"};
    fixture.imports = {"KERNEL32.dll"};
    return make_pe_fixture(fixture);
}
