/*
 * Reads a bundle held in memory, checks that it decodes, and compares it with a folder. One walk
 * does the decoding for listing, extracting and verifying: it first measures the Zstandard frames
 * to find where they end, then decompresses them window by window, feeds each piece to the entry
 * parser and passes the steps to a callback. The callbacks differ in what they do with a step; the
 * walk itself gathers the facts about frames and PE files in BundleContents. Damage throws a
 * ToolError, while a mismatch with the folder is collected as a Difference and the comparison goes
 * on.
 */
#include "packer/bundle/list_verify.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "common/bundle_format.h"
#include "packer/bundle/bundle_records.h"
#include "packer/bundle/folder_scan.h"
#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/pe/resource_section.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// The launcher decodes through a window of this size; so does this reader.
constexpr size_t kDecodeWindowSize = 131072;
constexpr size_t kCompareChunkSize = 1 << 16;

struct DecoderDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Finds where the frames end: each frame is measured from its header, and
// what follows the last one is either nothing or the padding and trailer.
uint64_t measure_frames(const std::string& bundle, const std::string& where, BundleContents& contents) {
    if (bundle.size() < kBundleSignatureSize ||
        bundle.compare(0, kBundleSignatureSize, signature_text(), kBundleSignatureSize) != 0) {
        throw ToolError(where + " is not a bundle: it does not start with \"KAY\"");
    }
    uint64_t position = kBundleSignatureSize;
    while (position < bundle.size()) {
        // Only after a first frame can the rest be a tail, and it must equal the expected tail to
        // the last byte. With frames ending at 21, that is three zero bytes and then a trailer
        // holding 24. Anything else is taken for another frame and fails below if it is not one.
        if (contents.frames > 0 && bundle.compare(position, std::string::npos, bundle_tail(position)) == 0) {
            contents.has_trailer = true;
            return position;
        }
        const char* frame = bundle.data() + position;
        const size_t available = bundle.size() - position;
        const size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
        if (ZSTD_isError(frame_size)) {
            throw ToolError(where + " is damaged: no complete Zstandard frame at byte " + std::to_string(position) +
                            " (" + ZSTD_getErrorName(frame_size) + ")");
        }
        ZSTD_frameHeader header;
        // One frame without a checksum clears the flag for the whole bundle. Skippable frames are
        // left out, as that format has no checksum to ask for.
        if (ZSTD_getFrameHeader(&header, frame, available) == 0 && header.frameType == ZSTD_frame &&
            !header.checksumFlag) {
            contents.checksummed = false;
        }
        ++contents.frames;
        position += frame_size;
    }
    if (contents.frames == 0) throw ToolError(where + " is damaged: it holds no Zstandard frame");
    return position;
}

// Whether the folder's file is an unsigned PE file, which signing would
// turn into a larger one.
bool could_be_signed_copy_of(const FolderEntry& entry) {
    // The head is enough to tell, so a large file is not read whole; its full size is passed along
    // separately.
    const std::optional<PeSignature> signature = read_pe_signature(read_file_head(entry.source, kPeHeadBytes), entry.size);
    return signature && !signature->present;
}

// Whether `copy` is `original` signed: a signature covering the whole copy,
// and nothing else changed (see first_change_besides_signing). Nothing when
// it is; else what differs: the first byte that changed in a copy that is
// signed as a signer signs, else the sizes.
std::optional<std::string> signed_copy_difference(const std::string& original, const std::string& copy) {
    const std::optional<PeSignature> fields = read_pe_signature(original, original.size());
    const std::optional<PeSignature> signature = read_pe_signature(copy, copy.size());
    // A signer appends its table, so the table must begin at or after the original's end: for an
    // original of 1000 bytes, a table at 1000 or 1008 qualifies and one at 992 does not. If any of
    // these conditions fails, the pair is described by its sizes alone.
    if (fields && signature && signature->present && !signature_coverage_problem(*signature) &&
        signature->table_offset >= original.size()) {
        const std::optional<uint64_t> changed =
            first_change_besides_signing(original, copy, *fields, signature->table_offset);
        if (!changed) return std::nullopt;
        return "is signed, but its content differs from the folder's file at byte " + std::to_string(*changed) +
               " (its signature aside)";
    }
    return "has " + std::to_string(copy.size()) + " bytes in the bundle and " + std::to_string(original.size()) +
           " in the folder";
}

}  // namespace

// Fills `contents`, which must come in fresh, and calls `on_step` only for EntryBegin, Content and
// EntryEnd; the other events are dealt with here. The callback must use step.content before it
// returns, because the window is then filled again. It may see many steps before damage further on
// throws, so a caller that cannot undo its work should walk once beforehand, as extract_bundle
// does.
void walk_bundle(const std::string& bundle, const std::string& where, BundleContents& contents,
                 const std::function<void(const EntryStreamParser&, const ParseStep&)>& on_step) {
    contents.bundle_bytes = bundle.size();
    // Measured first so that the decoder's input stops before the trailer, which it would
    // otherwise try to read as another frame.
    const uint64_t frames_end = measure_frames(bundle, where, contents);

    std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
    if (!decoder) throw ToolError("out of memory");
    ZSTD_inBuffer input = {bundle.data() + kBundleSignatureSize, frames_end - kBundleSignatureSize, 0};
    std::string window(kDecodeWindowSize, '\0');
    // Lives across windows and frames, so a name or size split between two of them is carried on.
    EntryStreamParser parser;
    // The first bytes of each entry, to tell PE files and their signatures.
    std::string head;
    std::u16string head_name;
    uint64_t head_entry_size = 0;
    size_t frame_left = 0;
    bool filled = false;
    while (input.pos < input.size || filled) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        frame_left = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(frame_left)) {
            throw ToolError(where + " is damaged: " + ZSTD_getErrorName(frame_left) + " (compressed byte " +
                            std::to_string(kBundleSignatureSize + input.pos) + ")");
        }
        filled = output.pos == output.size;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(window.data());
        size_t count = output.pos;
        for (;;) {
            const ParseStep step = parse_entry_stream(parser, bytes, count);
            bytes += step.consumed;
            count -= step.consumed;
            if (step.event == ParseEvent::NeedMore) break;
            if (step.event == ParseEvent::EndOfList) {
                // Bytes after the end of the list are counted, not refused. The parser stays at
                // the end from then on, so later windows are added whole.
                contents.bytes_after_end += count;
                break;
            }
            if (step.event == ParseEvent::Error) throw ToolError(where + " cannot be unpacked: " + parser.error);
            if (step.event == ParseEvent::EntryBegin) {
                head.clear();
                head_name = parser.name;
                head_entry_size = parser.entry_size;
            }
            if (step.event == ParseEvent::Content && head.size() < kPeHeadBytes) {
                head.append(reinterpret_cast<const char*>(step.content),
                            std::min(step.content_size, kPeHeadBytes - head.size()));
            }
            if (step.event == ParseEvent::EntryEnd) {
                if (std::optional<PeSignature> signature = read_pe_signature(head, head_entry_size)) {
                    contents.pe_files.push_back({head_name, *signature});
                }
            }
            on_step(parser, step);
        }
    }
    if (frame_left != 0) throw ToolError(where + " is damaged: its last frame is cut short");
    // Whole, valid frames are not enough: a bundle that lost its last frame entirely can decode
    // without an error, and only the unclosed list shows it.
    if (parser.stage != EntryStreamParser::Stage::Finished) {
        throw ToolError(where + " is damaged: the entries end without the end-of-list record");
    }
}

std::string read_bundle_bytes(const fs::path& path, std::string& where) {
    where = quoted(path);
    std::string bytes = read_file_bytes(path);
    if (!looks_like_executable(bytes)) return bytes;
    // A launcher: the bundle is its resource.
    const PeImage image = read_pe_image(std::move(bytes), where);
    const std::optional<std::string_view> bundle = find_bundle_resource(image, where);
    if (!bundle) throw ToolError(where + " is a launcher without a bundle");
    where = "the bundle of " + where;
    return std::string(*bundle);
}

BundleContents read_bundle(const fs::path& path) {
    std::string where;
    // `where` goes in by reference, so the text set by read_bundle_bytes is seen whichever
    // argument is evaluated first.
    return read_bundle_data(read_bundle_bytes(path, where), where);
}

BundleContents read_bundle_data(const std::string& bundle, const std::string& where) {
    BundleContents contents;
    walk_bundle(bundle, where, contents, [&](const EntryStreamParser& parser, const ParseStep& step) {
        if (step.event != ParseEvent::EntryBegin) return;
        BundleEntry entry;
        entry.name = parser.name;
        entry.size = parser.entry_size;
        // A bad name is noted rather than thrown, so the bundle can still be listed;
        // extract_bundle refuses on it.
        if (std::optional<std::string> problem = stored_name_problem(parser.name)) entry.name_problem = *problem;
        contents.entries.push_back(std::move(entry));
    });
    return contents;
}

std::vector<Difference> verify_bundle(const fs::path& path, const fs::path& folder, BundleContents& contents) {
    std::string where;
    const std::string bundle = read_bundle_bytes(path, where);
    return verify_bundle_data(bundle, where, folder, contents);
}

std::vector<Difference> verify_bundle_data(const std::string& bundle, const std::string& where, const fs::path& folder,
                                           BundleContents& contents) {
    // Keyed by the exact stored name, so a difference in letter case counts as another file. The
    // nodes of a std::map do not move, which keeps the pointers taken below valid.
    std::map<std::u16string, FolderEntry> files;
    for (FolderEntry& entry : scan_folder(folder)) files.emplace(entry.name, std::move(entry));

    std::vector<Difference> differences;
    std::map<std::u16string, bool> seen;
    // The folder file being compared with the current entry, if any.
    std::ifstream file;
    const FolderEntry* current = nullptr;
    uint64_t compared = 0;
    std::string expected(kCompareChunkSize, '\0');
    auto differ = [&](const std::u16string& name, const std::string& what) {
        differences.push_back({"'" + utf16_to_utf8(name) + "' " + what});
    };
    // A bundled file larger than the folder's: perhaps its signed copy,
    // gathered whole and judged at its end.
    const FolderEntry* original = nullptr;
    std::u16string gathered_name;  // the parser has let go of it at the entry's end
    std::string gathered;
    auto size_text = [](uint64_t bundled, uint64_t folder) {
        return "has " + std::to_string(bundled) + " bytes in the bundle and " + std::to_string(folder) + " in the folder";
    };

    walk_bundle(bundle, where, contents, [&](const EntryStreamParser& parser, const ParseStep& step) {
        switch (step.event) {
            case ParseEvent::EntryBegin: {
                contents.entries.push_back({parser.name, parser.entry_size, {}});
                current = nullptr;
                // operator[] adds a new name as false, so the first meeting passes; a repeat is
                // reported and its content skipped, as `current` stays null.
                if (seen[parser.name]) {
                    differ(parser.name, "is in the bundle more than once");
                    return;
                }
                seen[parser.name] = true;
                auto found = files.find(parser.name);
                if (found == files.end()) {
                    differ(parser.name, "is in the bundle but not in the folder");
                    return;
                }
                if (found->second.size != parser.entry_size) {
                    // Signing makes a file larger, so a smaller entry is reported at once and the
                    // folder's file is not opened.
                    if (parser.entry_size > found->second.size && could_be_signed_copy_of(found->second)) {
                        original = &found->second;
                        gathered_name = parser.name;
                        gathered.clear();
                        return;
                    }
                    differ(parser.name, size_text(parser.entry_size, found->second.size));
                    return;
                }
                // A new stream each time, so no read position or end-of-file state carries over
                // from the last file.
                file = std::ifstream(found->second.source, std::ios::binary);
                if (!file) throw ToolError("cannot open " + quoted(found->second.source) + " for reading");
                current = &found->second;
                compared = 0;
                return;
            }
            case ParseEvent::Content: {
                if (original != nullptr) gathered.append(reinterpret_cast<const char*>(step.content), step.content_size);
                if (current == nullptr) return;
                size_t offset = 0;
                while (offset < step.content_size) {
                    // A step can exceed the buffer: 100000 bytes are compared as 65536 and then
                    // 34464.
                    const size_t take = std::min(step.content_size - offset, expected.size());
                    file.read(expected.data(), static_cast<std::streamsize>(take));
                    if (static_cast<size_t>(file.gcount()) != take) {
                        differ(parser.name, "changed in the folder while it was compared");
                        current = nullptr;
                        return;
                    }
                    if (std::memcmp(expected.data(), step.content + offset, take) != 0) {
                        // memcmp has found a difference, so the search needs no bound. With 131072
                        // bytes compared before this step, `offset` 65536 and `at` 5, the byte
                        // reported is 196613, counted from 0.
                        size_t at = 0;
                        while (expected[at] == static_cast<char>(step.content[offset + at])) ++at;
                        differ(parser.name, "differs from the folder's file at byte " +
                                                std::to_string(compared + offset + at));
                        // Ends the comparison of this file, so it is reported once.
                        current = nullptr;
                        return;
                    }
                    offset += take;
                }
                compared += step.content_size;
                return;
            }
            default:
                // Only EntryEnd gets here. A possible signed copy is judged now, because the
                // comparison needs its whole content at hand.
                if (original != nullptr) {
                    if (std::optional<std::string> difference =
                            signed_copy_difference(read_file_bytes(original->source), gathered)) {
                        differ(gathered_name, *difference);
                    } else {
                        contents.signed_copies.push_back(gathered_name);
                    }
                    original = nullptr;
                    gathered.clear();
                }
                current = nullptr;
                return;
        }
    });
    // Names met in the walk are marked even when they differed, so only files the bundle lacks are
    // reported here, after the others and in name order.
    for (const auto& [name, entry] : files) {
        if (!seen[name]) differ(name, "is in the folder but not in the bundle");
    }
    return differences;
}

}  // namespace packer
