/*
 * Builds the byte blocks that become a launcher's version, manifest and icon resources, and reads
 * a version block back into text. Version blocks are trees of length-prefixed nodes: they are
 * built from the leaves up, since a parent contains its finished children, and read_version_block
 * walks the same layout downwards by offset. Manifests come from the built-in template or from a
 * user's file that must pass the text and XML checks. Icon bytes pass is_png before anything reads
 * fixed PNG header offsets. The functions share no state, and those that refuse a file or a
 * setting throw a ToolError.
 */
#include "packer/build/launcher_resources.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/build/xml_check.h"
#include "packer/pe/little_endian.h"

namespace packer {

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kFileOsWindows32 = 4;  // VOS__WINDOWS32
constexpr uint32_t kFileTypeApplication = 1;
// 1200 is 0x04B0, the second half of the string table's key "000004B0" in make_version_block. The
// two must change together, because the translation entry points readers to the table by that key.
constexpr uint16_t kUtf16CodePage = 1200;
// The node type also settles the unit of the value length: UTF-16 code units for text, bytes for
// binary.
constexpr uint16_t kTextNode = 1;
constexpr uint16_t kBinaryNode = 0;
// Thirteen 32-bit fields, as make_version_block lists them.
constexpr size_t kFixedInfoSize = 52;

constexpr uint32_t kIconSize = 256;
constexpr uint8_t kPngBitDepth = 8;
constexpr uint8_t kPngColourRgba = 6;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kPngSignatureSize = 8;
constexpr size_t kPngHeaderEnd = 29;  // signature, IHDR length and type, the 13 header bytes
constexpr size_t kIcoHeaderSize = 6;
constexpr size_t kIcoEntrySize = 16;

// The UTF-8 active code page, in the windowsSettings element, with the
// namespace of the settings that came in 2019.
constexpr char kWindowsSettingsEnd[] = "    </windowsSettings>";
constexpr char kUtf8CodePageSetting[] =
    "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>\n";

// The manifest, with @NAME@ for the assembly name. It carries no XML
// comments: every byte of it sits in each launcher.
constexpr char kManifestTemplate[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="@NAME@" version="1.0.0.0"/>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    </windowsSettings>
  </application>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
)";

// The largest length a version block's 16-bit fields can state.
constexpr size_t kVersionLengthLimit = 0xFFFF;

// Padding counts from the start of `out`, so it gives the right alignment only while that string
// itself lands on a 4-byte boundary in the finished block. version_node keeps this true by padding
// before it appends each child.
void pad4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

// Writes UTF-16 little-endian with a closing zero, so an empty text still takes two bytes.
void append_text(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) append16(out, unit);
    append16(out, 0);
}

// One node of a version block: length, value length, type, key, the value
// and the children, each starting on a 4-byte boundary.
std::string version_node(std::u16string_view key, std::string_view value, uint16_t value_length, uint16_t type,
                         const std::vector<std::string>& children) {
    std::string node;
    // Placeholder for the node's length, which is known only once the value and children are in;
    // the last lines of the function fill it in.
    append16(node, 0);
    append16(node, value_length);
    append16(node, type);
    append_text(node, key);
    pad4(node);
    node.append(value.data(), value.size());
    for (const std::string& child : children) {
        // Padding goes before a child and not after it, so a node's length leaves out the filler
        // that follows it. The reader therefore has to round a child's end up to find the next
        // one.
        pad4(node);
        node += child;
    }
    // The total goes in low byte first. For CompanyName with the text "Acme": 6 header bytes and
    // 24 of key make 30, padded to 32, and 10 of value make 42, stored as 2A 00. Bits above the
    // sixteenth are dropped here, which is why make_version_block checks the size of the root.
    node[0] = static_cast<char>(node.size() & 0xFF);
    node[1] = static_cast<char>(node.size() >> 8);
    return node;
}

std::string text_node(const char* key, std::u16string_view text) {
    // A length cut short here makes the whole block too long, which
    // make_version_block refuses before anything is written.
    std::string value;
    // The value length counts the closing zero as well: "Acme" is stored as 5 units, in 10 bytes.
    append_text(value, text);
    return version_node(ascii16(key), value, static_cast<uint16_t>(text.size() + 1), kTextNode, {});
}

// PNG numbers are big-endian, unlike the .ico and version block fields read with get16 and get32.
// The caller must make sure that four bytes exist at `at`.
uint32_t be32(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// Requiring the full 29 bytes up front is what lets the callers read width at 16, height at 20,
// depth at 24 and colour type at 25 without further bounds checks. The compare takes the signature
// as a C string, which works because it contains no zero byte.
bool is_png(std::string_view bytes) {
    return bytes.size() >= kPngHeaderEnd && bytes.compare(0, kPngSignatureSize, kPngSignature) == 0 &&
           bytes.compare(12, 4, "IHDR") == 0;
}

// "48 x 48, 32-bit PNG" and the like, for messages.
std::string describe_png(std::string_view png) {
    const uint8_t depth = static_cast<uint8_t>(png[24]);
    const uint8_t colour = static_cast<uint8_t>(png[25]);
    // Samples per pixel by PNG colour type: 6 is RGB with alpha, 2 is RGB, 4 is grey with alpha,
    // and grey or palette images have one. Depth 8 with colour type 6 gives 8 * 4 = 32 bits.
    const int channels = colour == 6 ? 4 : colour == 2 ? 3 : colour == 4 ? 2 : 1;
    return std::to_string(be32(png, 16)) + " x " + std::to_string(be32(png, 20)) + ", " +
           std::to_string(depth * channels) + "-bit PNG";
}

}  // namespace

std::string make_version_block(const LauncherSettings& settings, const std::u16string& original_filename) {
    // Every length in a version block is 16-bit: a string's node, its value
    // (in code units) and the whole block. A text the settings' capacities let
    // through always fits (the block stays under 4 KiB); this holds the writer
    // to it whatever it is given, rather than wrapping a length around.
    const std::pair<const char*, size_t> texts[] = {
        {"--company", settings.company.size()},
        {"--product", 3 * settings.product.size()},  // FileDescription, InternalName and ProductName
        {"--version", 2 * settings.version_text.size()},
        {"the output's file name", original_filename.size()},
    };
    const uint32_t version_ms = static_cast<uint32_t>(settings.version[0]) << 16 | settings.version[1];
    const uint32_t version_ls = static_cast<uint32_t>(settings.version[2]) << 16 | settings.version[3];
    std::string fixed;
    for (uint32_t field : {kFixedInfoSignature, kFixedInfoStructVersion, version_ms, version_ls, version_ms,
                           version_ls, kFileFlagsMask, 0u, kFileOsWindows32, kFileTypeApplication, 0u, 0u, 0u}) {
        append32(fixed, field);
    }
    const std::string table = version_node(
        u"000004B0", {}, 0, kTextNode,
        {text_node("CompanyName", settings.company), text_node("FileDescription", settings.product),
         text_node("ProductVersion", settings.version_text), text_node("FileVersion", settings.version_text),
         text_node("OriginalFilename", original_filename), text_node("InternalName", settings.product),
         text_node("ProductName", settings.product)});
    std::string translation;
    append16(translation, 0);  // language neutral
    append16(translation, kUtf16CodePage);
    // The value is binary, so its length is given in bytes: two 16-bit numbers make 4.
    const std::string var = version_node(u"Translation", translation, 4, kBinaryNode, {});
    const std::string block = version_node(u"VS_VERSION_INFO", fixed, kFixedInfoSize, kBinaryNode,
                                           {version_node(u"StringFileInfo", {}, 0, kTextNode, {table}),
                                            version_node(u"VarFileInfo", {}, 0, kTextNode, {var})});
    // Checking the root is enough, since it contains every other node and is longer than each of
    // them. If it fits in 16 bits, no length inside it was cut.
    if (block.size() > kVersionLengthLimit) {
        // The sizes in `texts` serve only to choose which setting to blame. Product and version
        // are weighted by how often they are stored, so a product of 20,000 units counts as 60,000
        // and outranks a company of 50,000.
        const auto longest = std::max_element(std::begin(texts), std::end(texts),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        throw ToolError(std::string(longest->first) + " is too long for the version block: it would be " +
                        std::to_string(block.size()) + " bytes, and the block's lengths are 16-bit (at most " +
                        std::to_string(kVersionLengthLimit) + ")");
    }
    return block;
}

// Returns nothing only when the root or its fixed part does not match. Damage further down ends
// the loop that meets it, and whatever was read before that is still returned.
std::optional<VersionBlockText> read_version_block(std::string_view block) {
    // Node header: length, value length, type, then the key.
    struct Node {
        size_t start, end, value_start;
        uint16_t value_length, type;
        std::u16string key;
    };
    // Reads the node at `at`, which must lie wholly below `limit`, the end of its parent. All
    // offsets count from the start of the block, so rounding them to 4 matches the writer's
    // padding.
    auto read_node = [&](size_t at, size_t limit) -> std::optional<Node> {
        if (at + 6 > limit) return std::nullopt;
        Node node{at, at + get16(block, at), 0, get16(block, at + 2), get16(block, at + 4), {}};
        // A length below the 6 header bytes is refused. This also guarantees that the loops below
        // move forward, as a zero length would otherwise leave them on the same node forever.
        if (node.end > limit || node.end < at + 6) return std::nullopt;
        size_t p = at + 6;
        while (p + 1 < node.end && get16(block, p) != 0) {
            node.key += static_cast<char16_t>(get16(block, p));
            p += 2;
        }
        // Steps over the key's closing zero, then rounds up to 4. A key ending at 30 has its value
        // at (30 + 5) / 4 * 4 = 32. With an unterminated key this can pass the node's end, so
        // users of value_start compare it with `end`.
        node.value_start = (p + 2 + 3) / 4 * 4;
        return node;
    };
    auto align = [](size_t at) { return (at + 3) / 4 * 4; };
    const std::optional<Node> root = read_node(0, block.size());
    if (!root || root->key != u"VS_VERSION_INFO" || root->value_length != kFixedInfoSize ||
        root->value_start + kFixedInfoSize > root->end || get32(block, root->value_start) != kFixedInfoSignature) {
        return std::nullopt;
    }
    VersionBlockText text;
    const size_t fixed = root->value_start;
    for (size_t i = 0; i < 4; ++i) {
        text.file_version[i] = get16(block, fixed + 8 + (i ^ 1) * 2);
        text.product_version[i] = get16(block, fixed + 16 + (i ^ 1) * 2);
    }
    for (size_t at = align(fixed + kFixedInfoSize); at < root->end;) {
        const std::optional<Node> child = read_node(at, root->end);
        if (!child) break;
        if (child->key == u"StringFileInfo") {
            for (size_t t = align(child->value_start); t < child->end;) {
                const std::optional<Node> table = read_node(t, child->end);
                if (!table) break;
                for (size_t s = align(table->value_start); s < table->end;) {
                    const std::optional<Node> string = read_node(s, table->end);
                    if (!string) break;
                    std::u16string value;
                    // Stops at the first zero or at the node's end, so the stored value length is
                    // not relied on.
                    for (size_t v = string->value_start; v + 1 < string->end && get16(block, v) != 0; v += 2) {
                        value += static_cast<char16_t>(get16(block, v));
                    }
                    text.strings.emplace_back(string->key, value);
                    s = align(string->end);
                }
                t = align(table->end);
            }
        }
        at = align(child->end);
    }
    return text;
}

std::string make_manifest(const std::string& manifest_name, bool utf8_code_page) {
    std::string manifest = kManifestTemplate;
    const std::string placeholder = "@NAME@";
    // The name goes in without XML escaping, so it must hold no markup characters. Names produced
    // by check_settings are limited to ASCII letters, digits, '.', '_' and '-'.
    manifest.replace(manifest.find(placeholder), placeholder.size(), manifest_name);
    if (utf8_code_page) {
        // Inserted ahead of the closing tag's indentation; the setting ends in a newline, so the
        // tag keeps a line of its own.
        manifest.insert(manifest.find(kWindowsSettingsEnd), kUtf8CodePageSetting);
    }
    return manifest;
}

std::string read_manifest_file(const std::filesystem::path& path) {
    const std::string where = "manifest " + quoted(path);
    std::string text = read_file_bytes(path);
    // The converted text is thrown away: the conversion serves only as a check, and the file's own
    // bytes are returned unchanged.
    if (!utf8_to_utf16(text)) throw ToolError(where + " is not UTF-8 text");
    if (std::optional<std::string> problem = xml_problem(text)) throw ToolError(where + " is not XML: " + *problem);
    if (!has_element(text, "assemblyIdentity")) throw ToolError(where + " has no assemblyIdentity element");
    return text;
}

// The message is a predicate without a subject, so that callers can put the file's name in front.
// is_png must come first, because the checks after it read fixed offsets.
std::optional<std::string> icon_image_problem(std::string_view png) {
    if (!is_png(png)) return std::string("is not a PNG image");
    if (be32(png, 16) != kIconSize || be32(png, 20) != kIconSize || static_cast<uint8_t>(png[24]) != kPngBitDepth ||
        static_cast<uint8_t>(png[25]) != kPngColourRgba) {
        return "is a " + describe_png(png) + " image; the icon must be a 256 x 256, 32-bit PNG";
    }
    return std::nullopt;
}

std::string read_icon_file(const std::filesystem::path& path) {
    const std::string where = "icon " + quoted(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot open " + where + " for reading");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (is_png(bytes)) {
        if (std::optional<std::string> problem = icon_image_problem(bytes)) throw ToolError(where + " " + *problem);
        return bytes;
    }
    // An .ico file starts with a zero word, the type 1 and the number of images.
    if (bytes.size() < kIcoHeaderSize || get16(bytes, 0) != 0 || get16(bytes, 2) != 1) {
        throw ToolError(where + " is neither a PNG image nor an .ico file");
    }
    const uint16_t count = get16(bytes, 4);
    std::string found;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = kIcoHeaderSize + i * kIcoEntrySize;
        if (entry + kIcoEntrySize > bytes.size()) throw ToolError(where + " is cut short");
        const uint32_t size = get32(bytes, entry + 8);
        const uint32_t offset = get32(bytes, entry + 12);
        // Comparing the size with what remains after the offset avoids adding two 32-bit numbers
        // that could wrap around.
        if (offset > bytes.size() || size > bytes.size() - offset) throw ToolError(where + " is cut short");
        const std::string_view image = std::string_view(bytes).substr(offset, size);
        if (is_png(image)) {
            // The first fitting image wins and later entries are not looked at. Images passed over
            // are described in `found` for the final error.
            if (!icon_image_problem(image)) return std::string(image);
            found += (found.empty() ? "" : "; ") + describe_png(image);
        } else {
            // The directory has one byte per dimension, so 256 is stored as 0.
            const unsigned width = static_cast<uint8_t>(bytes[entry]) ? static_cast<uint8_t>(bytes[entry]) : 256;
            const unsigned height = static_cast<uint8_t>(bytes[entry + 1]) ? static_cast<uint8_t>(bytes[entry + 1]) : 256;
            found += (found.empty() ? "" : "; ") + std::to_string(width) + " x " + std::to_string(height) + ", " +
                     std::to_string(get16(bytes, entry + 6)) + "-bit bitmap";
        }
    }
    throw ToolError(where + " holds no 256 x 256, 32-bit PNG image (it holds: " + (found.empty() ? "nothing" : found) +
                    ")");
}

// Gives 20 bytes: the 6-byte header and one 14-byte entry. The entry is shorter than the 16 bytes
// in an .ico file because it ends in a 16-bit resource number in place of a 32-bit file offset.
std::string make_icon_group(uint32_t image_size) {
    std::string group;
    append16(group, 0);  // reserved
    append16(group, 1);  // an icon
    append16(group, 1);  // one image
    group.push_back('\0');  // width 256
    group.push_back('\0');  // height 256
    group.push_back('\0');  // no palette
    group.push_back('\0');
    append16(group, 1);   // planes
    append16(group, 32);  // bits per pixel
    append32(group, image_size);
    append16(group, kResourceId);
    return group;
}

}  // namespace packer
