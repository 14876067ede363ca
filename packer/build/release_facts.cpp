/*
 * Collects facts about PE images, alone or packed in a bundle, for other code to report.
 * inspect_bundle walks the entries in order, feeding each content piece to two digests at once and
 * buffering those entries that may be PE files of moderate size. When such an entry ends, its
 * buffer goes to inspect_pe, which reads the headers, version block, signature, checksums and
 * section flags. The digests and buffers are shared across entries, so they are renewed at each
 * entry's start.
 */
#include "packer/build/release_facts.h"

#include <memory>

#include "common/pe_layout.h"
#include "packer/bundle/list_verify.h"
#include "packer/files/digest.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/resource_section.h"

namespace packer {

namespace {

constexpr uint32_t kSectionExecutable = 0x20000000u;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionWritable = 0x80000000u;    // IMAGE_SCN_MEM_WRITE

// rfind with position 0 matches at the start of the name alone, so UPX0 and .UPX1 count and myUPX
// does not. Case matters: the lower-case form is taken just as the whole name .upx.
bool packer_section_name(const std::string& name) {
    return name.rfind("UPX", 0) == 0 || name == ".UPX" || name == ".upx" || name.rfind(".UPX", 0) == 0;
}

}  // namespace

std::optional<PeFacts> inspect_pe(std::string_view bytes, const std::string& what) {
    std::optional<PeImage> image = read_any_pe(std::string(bytes));
    if (!image) return std::nullopt;
    PeFacts facts;
    facts.library = (image->file_characteristics & kFileIsDll) != 0;
    try {
        if (std::optional<std::string_view> block = find_resource(*image, kVersionType, kResourceId, what)) {
            facts.version_block = read_version_block(*block);
        }
    } catch (const ToolError&) {
        // A damaged resource directory: no version block to be found.
    }
    facts.signature = check_authenticode(image->bytes, what);
    facts.stated_checksum = image->checksum;
    // The field's offset is passed along because a PE checksum is computed with its own four bytes
    // left out of the sum.
    facts.actual_checksum = pe_checksum(image->bytes, image->optional_offset + kCheckSumField);
    for (const PeSection& section : image->sections) {
        if (packer_section_name(section.name)) facts.packer_sections.push_back(section.name);
        // Both bits must be set: characteristics of 0xE0000000 hold both, while 0x60000000 is
        // executable but not writable.
        if ((section.characteristics & kSectionExecutable) && (section.characteristics & kSectionWritable)) {
            facts.writable_executable_sections.push_back(section.name);
        }
    }
    return facts;
}

std::u16string version_string(const VersionBlockText& block, std::u16string_view key) {
    // The first exact match wins. A missing key and a key with an empty value look the same to the
    // caller.
    for (const auto& [name, value] : block.strings) {
        if (name == key) return value;
    }
    return {};
}

std::vector<BundledFile> inspect_bundle(const std::string& bundle, const std::string& where) {
    std::vector<BundledFile> files;
    std::unique_ptr<Digest> sha256;
    std::unique_ptr<Digest> sha1;
    std::string head;   // the current entry's first two bytes: "MZ" for a PE file
    std::string whole;  // the current entry, while it may be a PE file to look into
    BundleContents contents;
    walk_bundle(bundle, where, contents, [&](const EntryStreamParser& parser, const ParseStep& step) {
        if (step.event == ParseEvent::EntryBegin) {
            BundledFile file;
            file.name = parser.name;
            file.size = parser.entry_size;
            // Pushed at the entry's start, so files.back() is the current entry in the two
            // branches below.
            files.push_back(std::move(file));
            sha256 = std::make_unique<Digest>(DigestKind::Sha256);
            sha1 = std::make_unique<Digest>(DigestKind::Sha1);
            whole.clear();
            head.clear();
        } else if (step.event == ParseEvent::Content) {
            const std::string_view piece(reinterpret_cast<const char*>(step.content), step.content_size);
            sha256->add(piece);
            sha1->add(piece);
            BundledFile& file = files.back();
            // The two bytes may come in separate pieces. After a lone "M" the flag is false, but
            // the piece is still buffered below because head is short; "Z" in the next piece then
            // makes head "MZ" and nothing has been lost.
            if (head.size() < 2) {
                head.append(piece.substr(0, 2 - head.size()));
                file.starts_like_pe = head == "MZ";
            }
            // Gathered while it may still be a PE file small enough to read whole.
            if (file.size <= kMaxInspectedPeBytes && (head.size() < 2 || file.starts_like_pe)) whole.append(piece);
        } else if (step.event == ParseEvent::EntryEnd) {
            BundledFile& file = files.back();
            file.sha256 = hex_text(sha256->finish());
            file.sha1 = hex_text(sha1->finish());
            // An entry over the size limit was never buffered, so its whole is empty, the sizes
            // differ and pe stays unset; its hashes are still filled in.
            if (file.starts_like_pe && whole.size() == file.size) {
                file.pe = inspect_pe(whole, "'" + utf16_to_utf8(file.name) + "'");
            }
            whole.clear();
        }
    });
    return files;
}

}  // namespace packer
