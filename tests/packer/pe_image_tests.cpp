// The executable rewriter on small images made here: resources replaced on a
// page of the file, later sections moved with their directories, headers and
// checksum made right, everything else kept byte for byte, and the images it
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "packer/pe/pe_image.h"
#include "packer/pe/resource_section.h"
#include "packer/files/tool_error.h"

using namespace packer;

namespace {

constexpr uint32_t kSectionAlignment = 0x1000;
constexpr size_t kOptionalAt = 0x40 + 4 + 20;
constexpr size_t kOptionalSize = 112 + 16 * 8;
constexpr size_t kTableAt = kOptionalAt + kOptionalSize;

uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

struct FixtureSection {
    std::string name;
    std::string data;  // raw data; the virtual size is its length
    uint32_t characteristics = 0x40000040;
};

// A PE32+ image with the given sections laid out as a linker would: headers
// in one file-alignment unit, each section on the next page in memory and the
// next file-alignment boundary in the file. `directories` maps a slot to a
// section index and a length from its start.
struct Fixture {
    uint32_t file_alignment = 0x200;
    uint16_t machine = 0x8664;
    std::vector<FixtureSection> sections;
    std::vector<std::pair<int, std::pair<size_t, uint32_t>>> directories;
    std::string overlay;

    std::string build() const {
        const uint32_t headers = static_cast<uint32_t>((kTableAt + 40 * (sections.size() + 1) + file_alignment - 1) /
                                                       file_alignment * file_alignment);
        std::string b(headers, '\0');
        b[0] = 'M';
        b[1] = 'Z';
        put32(b, 0x3C, 0x40);
        std::memcpy(&b[0x40], "PE\0\0", 4);
        put16(b, 0x44, machine);
        put16(b, 0x46, static_cast<uint16_t>(sections.size()));
        put16(b, 0x54, kOptionalSize);
        put16(b, kOptionalAt, 0x20B);
        put32(b, kOptionalAt + 32, kSectionAlignment);
        put32(b, kOptionalAt + 36, file_alignment);
        put32(b, kOptionalAt + 60, headers);
        put16(b, kOptionalAt + 68, 2);
        put32(b, kOptionalAt + 108, 16);
        uint32_t address = kSectionAlignment;
        uint32_t initialized = 0;
        std::vector<uint32_t> addresses;
        for (size_t i = 0; i < sections.size(); ++i) {
            const FixtureSection& s = sections[i];
            const uint32_t raw = static_cast<uint32_t>((s.data.size() + file_alignment - 1) / file_alignment *
                                                       file_alignment);
            const size_t at = kTableAt + 40 * i;
            std::memcpy(&b[at], s.name.data(), s.name.size());
            put32(b, at + 8, static_cast<uint32_t>(s.data.size()));
            put32(b, at + 12, address);
            put32(b, at + 16, raw);
            put32(b, at + 20, static_cast<uint32_t>(b.size()));
            put32(b, at + 36, s.characteristics);
            addresses.push_back(address);
            std::string data = s.data;
            data.resize(raw, '\0');
            b += data;
            if (s.characteristics & 0x40) initialized += raw;
            address += static_cast<uint32_t>((s.data.size() + kSectionAlignment - 1) / kSectionAlignment *
                                             kSectionAlignment);
        }
        put32(b, kOptionalAt + 8, initialized);
        put32(b, kOptionalAt + 56, address);
        for (const auto& [slot, where] : directories) {
            put32(b, kOptionalAt + 112 + 8 * slot, addresses[where.first]);
            put32(b, kOptionalAt + 112 + 8 * slot + 4, where.second);
        }
        return b + overlay;
    }
};

std::string pattern(char c, size_t size) {
    std::string s(size, c);
    for (size_t i = 0; i < size; i += 7) s[i] = static_cast<char>(i);
    return s;
}

// .text, .rdata, .rsrc holding one resource, .reloc: a windres-and-ld shape.
Fixture typical(uint32_t file_alignment) {
    Fixture f;
    f.file_alignment = file_alignment;
    const std::string old_resources = build_resource_section({{3, 1, "old icon"}}, 3 * kSectionAlignment);
    f.sections = {{".text", pattern('T', 0x900), 0x60000020},
                  {".rdata", pattern('R', 0x300)},
                  {".rsrc", old_resources},
                  {".reloc", pattern('L', 0x4C), 0x42000040}};
    f.directories = {{kResourceDirectory, {2, static_cast<uint32_t>(old_resources.size())}},
                     {kBaseRelocationDirectory, {3, 0x4C}}};
    return f;
}

std::string section_bytes(const PeImage& image, const std::string& name) {
    for (const PeSection& s : image.sections) {
        if (s.name == name) return image.bytes.substr(s.raw_offset, s.virtual_size);
    }
    return "<missing>";
}

const PeSection* section_named(const PeImage& image, const std::string& name) {
    for (const PeSection& s : image.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace

TEST(PeImage, NewResourcesTakeTheOldPlaceOnAPageAndLaterSectionsMove) {
    const std::string bundle = pattern('B', 70000);  // larger than the old section by far
    for (uint32_t file_alignment : {0x200u, 0x1000u}) {
        SCOPED_TRACE(file_alignment);
        const PeImage before = read_pe_image(typical(file_alignment).build(), "fixture");
        const std::string written =
            replace_resources(before, {{10, 27, bundle}, {3, 1, "new icon"}, {24, 1, "<xml/>"}}, "fixture");
        const PeImage after = read_pe_image(written, "result");

        ASSERT_EQ(after.sections.size(), 4u);
        const PeSection* resources = section_named(after, ".rsrc");
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(resources->raw_offset % 4096, 0u);
        EXPECT_EQ(resources->virtual_address, 3 * kSectionAlignment);
        EXPECT_EQ(resources->raw_size % file_alignment, 0u);
        EXPECT_EQ(after.directories[kResourceDirectory].rva, resources->virtual_address);
        EXPECT_EQ(after.directories[kResourceDirectory].size, resources->virtual_size);
        EXPECT_EQ(find_resource(after, 10, 27, "result").value(), bundle);
        EXPECT_EQ(find_resource(after, 3, 1, "result").value(), "new icon");
        EXPECT_EQ(find_resource(after, 24, 1, "result").value(), "<xml/>");
        EXPECT_FALSE(find_resource(after, 14, 1, "result").has_value());

        // The relocations moved past the grown section, their directory with them.
        const PeSection* relocations = section_named(after, ".reloc");
        ASSERT_NE(relocations, nullptr);
        EXPECT_GE(relocations->virtual_address, resources->virtual_address + resources->virtual_size);
        EXPECT_EQ(relocations->virtual_address % kSectionAlignment, 0u);
        EXPECT_EQ(relocations->raw_offset % file_alignment, 0u);
        EXPECT_EQ(after.directories[kBaseRelocationDirectory].rva, relocations->virtual_address);
        EXPECT_EQ(after.directories[kBaseRelocationDirectory].size, 0x4Cu);
        EXPECT_EQ(section_bytes(after, ".reloc"), section_bytes(before, ".reloc"));

        // What comes before the resources is untouched, headers apart.
        const uint32_t unchanged_from = before.size_of_headers;
        const uint32_t unchanged_to = section_named(before, ".rsrc")->raw_offset;
        EXPECT_EQ(written.substr(unchanged_from, unchanged_to - unchanged_from),
                  before.bytes.substr(unchanged_from, unchanged_to - unchanged_from));
        EXPECT_EQ(section_bytes(after, ".text"), section_bytes(before, ".text"));

        // Header fields that follow the sections.
        EXPECT_EQ(get32(written, kOptionalAt + 56),
                  (relocations->virtual_address + relocations->virtual_size + kSectionAlignment - 1) /
                      kSectionAlignment * kSectionAlignment);
        const uint32_t initialized_before = get32(before.bytes, kOptionalAt + 8);
        EXPECT_EQ(get32(written, kOptionalAt + 8),
                  initialized_before - section_named(before, ".rsrc")->raw_size + resources->raw_size);
        EXPECT_EQ(get32(written, kOptionalAt + 64), pe_checksum(written, kOptionalAt + 64));
        EXPECT_NE(get32(written, kOptionalAt + 64), 0u);
        EXPECT_EQ(written.size(), relocations->raw_offset + relocations->raw_size);
    }
}

TEST(PeImage, ImageWithoutResourcesGetsASectionAfterTheLast) {
    Fixture f = typical(0x200);
    f.sections.erase(f.sections.begin() + 2);  // no .rsrc
    f.directories = {{kBaseRelocationDirectory, {2, 0x4C}}};
    const PeImage before = read_pe_image(f.build(), "fixture");
    const std::string written = replace_resources(before, {{16, 1, "version"}}, "fixture");
    const PeImage after = read_pe_image(written, "result");
    ASSERT_EQ(after.sections.size(), 4u);
    EXPECT_EQ(after.sections[3].name, ".rsrc");
    EXPECT_EQ(after.sections[3].raw_offset % 4096, 0u);
    EXPECT_EQ(after.sections[3].virtual_address, after.sections[2].virtual_address + kSectionAlignment);
    EXPECT_EQ(after.sections[3].characteristics, 0x40000040u);
    EXPECT_EQ(find_resource(after, 16, 1, "result").value(), "version");
    EXPECT_EQ(after.directories[kBaseRelocationDirectory].rva, before.directories[kBaseRelocationDirectory].rva);
    EXPECT_EQ(written.substr(0x400, before.bytes.size() - 0x400), before.bytes.substr(0x400));
}

TEST(PeImage, ResourceTreeSortsTypesAndIdsAndAlignsData) {
    // The fixture's first section starts at 0x1000.
    const std::string section = build_resource_section({{24, 1, "m"}, {3, 2, "b"}, {3, 1, "a"}}, 0x1000);
    // The root lists its types in ascending order.
    ASSERT_EQ(static_cast<uint8_t>(section[14]), 2);  // two numbered entries
    EXPECT_EQ(get32(section, 16), 3u);
    EXPECT_EQ(get32(section, 24), 24u);
    Fixture f;
    f.sections = {{".rsrc", section}};
    f.directories = {{kResourceDirectory, {0, static_cast<uint32_t>(section.size())}}};
    const PeImage image = read_pe_image(f.build(), "fixture");
    for (const auto& [type, id, text] : std::vector<std::tuple<uint16_t, uint16_t, std::string>>{
             {24, 1, "m"}, {3, 2, "b"}, {3, 1, "a"}}) {
        const std::string_view data = find_resource(image, type, id, "fixture").value();
        EXPECT_EQ(data, text);
        EXPECT_EQ((data.data() - image.bytes.data() - image.sections[0].raw_offset) % 8, 0);
    }
}

TEST(PeImage, RefusesImagesItCannotRewriteSafely) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // part of the one-line error
    };
    Fixture signed_image = typical(0x200);
    signed_image.directories.push_back({kCertificateDirectory, {0, 8}});
    Fixture x86 = typical(0x200);
    x86.machine = 0x14C;
    Fixture stuck = typical(0x200);
    stuck.sections.push_back({".data2", pattern('D', 0x10)});  // nothing says what points into it
    Fixture overlay = typical(0x200);
    overlay.overlay = "symbols after the last section";
    std::string cut = typical(0x200).build();
    cut.resize(0x300);
    // Malformed headers the writer would otherwise write through: it copies
    // the file up to the resources and then puts the new section table and
    // sizes into that copy at the headers' old offsets.
    const std::string good = typical(0x200).build();
    const size_t reloc_raw = get32(good, kTableAt + 40 * 3 + 20);
    std::string headers_after = good;  // PE headers moved into the .reloc section's padding, after the resources
    const size_t moved_nt = reloc_raw + 0x50;
    headers_after.replace(moved_nt, kTableAt + 4 * 40 - 0x40, good.substr(0x40, kTableAt + 4 * 40 - 0x40));
    packer::put32(headers_after, 0x3C, static_cast<uint32_t>(moved_nt));
    std::string overlapping = good;  // SizeOfHeaders reaches into .text
    packer::put32(overlapping, kOptionalAt + 60, get32(good, kTableAt + 20) + 0x200);
    std::string headers_outside = good;  // SizeOfHeaders beyond the end of the file
    packer::put32(headers_outside, kOptionalAt + 60, 0x10000000);
    std::string table_outside = good;  // more sections than the file can describe
    packer::put16(table_outside, 0x46, 0xFFFF);
    std::string table_beyond_headers = good;  // the table runs past SizeOfHeaders (into .text's place)
    packer::put32(table_beyond_headers, kOptionalAt + 60, static_cast<uint32_t>(kTableAt + 40 * 2));
    const std::vector<Case> cases = {
        {"signed", signed_image.build(), "is signed"},
        {"32-bit", x86.build(), "not a 64-bit Windows image"},
        {"not an executable", "KAY and some bundle bytes, long enough for a DOS header to fit in here........", "not a Windows executable"},
        {"section that cannot move", stuck.build(), "section .data2 follows the resources"},
        {"data after the last section", overlay.build(), "bytes after its last section"},
        {"cut short", cut, "lies outside the file"},
        {"headers after the resources", headers_after, "its section table ends at " + std::to_string(moved_nt + 264 + 160)},
        {"headers overlapping the first section", overlapping, "its headers overlap section .text"},
        {"headers beyond the end of the file", headers_outside, "its headers (SizeOfHeaders 268435456) lie outside the file"},
        {"section table outside the file", table_outside, "the section table lies outside the file"},
        {"section table past the headers' end", table_beyond_headers, "after the headers' end (SizeOfHeaders " + std::to_string(kTableAt + 40 * 2) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const PeImage image = read_pe_image(c.bytes, "'in.exe'");
            replace_resources(image, {{3, 1, "icon"}}, "'in.exe'");
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("'in.exe'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(PeImage, ChecksumSkipsItsFieldFoldsCarriesAndAddsTheLength) {
    // Words 0xFFFF + 0xFFFF fold to 0xFFFF; the odd last byte 0x01 makes
    // 0x10000, folded to 0x0001; plus the length 9.
    const std::string bytes("\xFF\xFF\xFF\xFF\x12\x34\x56\x78\x01", 9);
    EXPECT_EQ(pe_checksum(bytes, 4), 0x0001u + 9u);
    // The field's own content never counts.
    std::string other = bytes;
    other[4] = 'x';
    EXPECT_EQ(pe_checksum(other, 4), pe_checksum(bytes, 4));
    EXPECT_EQ(pe_checksum(std::string(), 0), 0u);
}
