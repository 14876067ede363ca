// Damaged bundles, end to end: a real bundle from the packing tool (with and
// without its content checksum) cut short or with one byte changed in each
// of its regions, and bundles made here that a compressor or the packing
// tool would never write. Every launch must end with the documented message
// and exit code (no crash, no hang) and may leave nothing outside its own
// unpack folder; one damaged before its first record leaves nothing at all
// (no folder, no lock).
#include <gtest/gtest.h>
#include <windows.h>
#include <zstd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/hardening/hardening_support.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.\r\n";
constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.\r\n";
constexpr uint32_t kFatalExitCode = 2;
constexpr uint32_t kApplicationExitCode = 7;
constexpr char kToken[] = "damaged-bundle";

constexpr size_t kSignatureSize = 3;
constexpr size_t kMagicSize = 4;
constexpr size_t kBlockHeaderSize = 3;
constexpr uint8_t kReservedDescriptorBit = 0x08;
constexpr uint8_t kWindowOf2To28 = 0x90;  // exponent 18 + 10, no mantissa
constexpr uint8_t kHighestContentSizeByte = 0xFF;
constexpr uint8_t kReservedBlockType = 3;
constexpr size_t kTrailerAlignment = 8;
constexpr uint64_t kFarBeyondTheStream = 1ull << 40;
constexpr int kCompressionLevel = 3;
// Where the entry stream is split over two frames: an odd offset inside the
// library's contents.
constexpr size_t kFirstFrameBytes = 1001;

// DecodeMessageAtStart: the bundle is damaged before its first record can
// be read, and such a run ends before it has made anything on disk.
enum class Ending { HeaderMessage, DecodeMessage, DecodeMessageAtStart, Runs };

struct Row {
    std::string what;
    std::string bundle;
    Ending ending;
    std::set<std::wstring> names;  // what the bundle may unpack
};

// Where the regions of a bundle lie: the frame header, the first block, and
// the frame's end, as offsets into the resource.
struct Layout {
    size_t frame_start = kSignatureSize;
    size_t header_end = 0;
    size_t first_block_end = 0;
    size_t frame_end = 0;
};

Layout layout_of(const std::string& bundle) {
    Layout layout;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(bundle.at(at)); };
    const uint8_t descriptor = byte(layout.frame_start + kMagicSize);
    const bool single_segment = (descriptor >> 5) & 1;
    const size_t dictionary_sizes[] = {0, 1, 2, 4};
    const size_t content_size_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    layout.header_end = layout.frame_start + kMagicSize + 1 + (single_segment ? 0 : 1) +
                        dictionary_sizes[descriptor & 3] + content_size_sizes[descriptor >> 6];
    const uint32_t block_header = byte(layout.header_end) | (byte(layout.header_end + 1) << 8) |
                                  (byte(layout.header_end + 2) << 16);
    const uint32_t block_type = (block_header >> 1) & 3;
    const uint32_t block_size = block_header >> 3;
    layout.first_block_end = layout.header_end + kBlockHeaderSize + (block_type == 1 ? 1 : block_size);
    layout.frame_end = layout.frame_start + ZSTD_findFrameCompressedSize(bundle.data() + layout.frame_start,
                                                                          bundle.size() - layout.frame_start);
    return layout;
}

std::string flipped(std::string bundle, size_t at) {
    bundle.at(at) = static_cast<char>(~bundle.at(at));
    return bundle;
}

std::string with_byte(std::string bundle, size_t at, uint8_t value) {
    bundle.at(at) = static_cast<char>(value);
    return bundle;
}

// A frame with a window descriptor gets one of 2^28 bytes. A single-segment
// frame (the packing tool writes those) has none: its window is its content
// size, so the highest byte of that size is set instead.
std::string with_window_above_the_limit(const std::string& bundle, const Layout& layout) {
    const size_t descriptor_at = layout.frame_start + kMagicSize;
    const bool single_segment = (static_cast<uint8_t>(bundle.at(descriptor_at)) >> 5) & 1;
    if (!single_segment) return with_byte(bundle, descriptor_at + 1, kWindowOf2To28);
    // The content size is the last field of the header; in 4 or 8 bytes its
    // highest byte set means far more than the 2^27 bytes allowed.
    const uint8_t content_size_flag = static_cast<uint8_t>(bundle.at(descriptor_at)) >> 6;
    if (content_size_flag < 2) ADD_FAILURE() << "the content size field is too short to name a large window";
    return with_byte(bundle, layout.header_end - 1, kHighestContentSizeByte);
}

void put_u64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One entry record; `declared_size` stands in the size field whatever the
// contents hold.
std::string record(const std::wstring& name, const std::string& contents, uint64_t declared_size) {
    std::string out;
    for (wchar_t unit : name) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    out.append(2, '\0');
    put_u64(out, declared_size);
    return out + contents;
}

std::string record(const std::wstring& name, const std::string& contents) {
    return record(name, contents, contents.size());
}

const std::string kEndOfList(2, '\0');

std::string frame_of(const std::string& content) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), kCompressionLevel));
    return frame;
}

// A frame written by hand: it names dictionary 7 and holds `content` as one
// raw last block, which a decoder without that dictionary must refuse.
std::string frame_naming_a_dictionary(const std::string& content) {
    std::string frame = "\x28\xB5\x2F\xFD";
    frame.push_back('\x01');  // descriptor: a 1-byte dictionary id, nothing else
    frame.push_back('\x58');  // window 2^21
    frame.push_back('\x07');  // the dictionary id
    const uint32_t block_header = (static_cast<uint32_t>(content.size()) << 3) | 1;  // raw, last
    for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>(block_header >> (8 * i)));
    return frame + content;
}

std::string bundle_of_frames(const std::string& frames) {
    std::string bundle = "KAY" + frames;
    while (bundle.size() % kTrailerAlignment != 0) bundle.push_back('\0');
    put_u64(bundle, bundle.size());
    return bundle;
}

void add_rows_for_name(std::vector<Row>& rows, const std::wstring& name, const std::string& library) {
    const std::string what = narrow(name);
    rows.push_back({"name " + what + " after the library",
                    bundle_of_frames(frame_of(record(L"hardening_app.dll", library) + record(name, "x") + kEndOfList)),
                    Ending::DecodeMessage, {L"hardening_app.dll"}});
    rows.push_back({"name " + what + " first", bundle_of_frames(frame_of(record(name, library) + kEndOfList)),
                    Ending::DecodeMessageAtStart, {}});
}

std::vector<Row> table() {
    const std::string with_checksum = build_output(L"hardening_packed_checksum_launcher.onefile\\bundle.bin");
    const std::string without_checksum = build_output(L"hardening_packed_no_checksum_launcher.onefile\\bundle.bin");
    const std::set<std::wstring> packed = {L"hardening_app.dll", L"data\\filler.txt", L"data\\nested\\info.txt"};
    std::vector<Row> rows;

    for (const auto& [variant, bundle] : {std::pair<std::string, std::string>{"checksum", with_checksum},
                                          std::pair<std::string, std::string>{"no checksum", without_checksum}}) {
        const Layout at = layout_of(bundle);
        const size_t middle = (at.first_block_end + at.frame_end) / 2;
        const auto add = [&](const std::string& what, const std::string& damaged, Ending ending) {
            rows.push_back({variant + ": " + what, damaged, ending, packed});
        };
        add("as packed", bundle, Ending::Runs);
        add("cut inside the signature", bundle.substr(0, 2), Ending::HeaderMessage);
        add("cut inside the frame header", bundle.substr(0, at.header_end - 1), Ending::DecodeMessageAtStart);
        add("cut inside the first block", bundle.substr(0, (at.header_end + at.first_block_end) / 2),
            Ending::DecodeMessageAtStart);
        add("cut in the middle", bundle.substr(0, middle), Ending::DecodeMessage);
        // Without a checksum the last byte belongs to the last block, which
        // then cannot be decoded. With one it is the checksum's: the reader
        // stops at the end-of-list record and never asks the decoder for the
        // frame's end, so a checksum cut short goes unnoticed.
        add("cut before the frame's last byte", bundle.substr(0, at.frame_end - 1),
            variant == "checksum" ? Ending::Runs : Ending::DecodeMessage);
        add("cut after the frame (no alignment, no trailer)", bundle.substr(0, at.frame_end), Ending::Runs);
        add("without its last byte (the trailer's)", bundle.substr(0, bundle.size() - 1), Ending::Runs);
        add("signature byte flipped", flipped(bundle, 0), Ending::HeaderMessage);
        add("bundle kind flipped", flipped(bundle, 2), Ending::HeaderMessage);
        add("frame magic byte flipped", flipped(bundle, at.frame_start), Ending::DecodeMessageAtStart);
        add("frame descriptor with its reserved bit",
            with_byte(bundle, at.frame_start + kMagicSize,
                      static_cast<uint8_t>(bundle[at.frame_start + kMagicSize]) | kReservedDescriptorBit),
            Ending::DecodeMessageAtStart);
        add("window above the limit", with_window_above_the_limit(bundle, at), Ending::DecodeMessageAtStart);
        add("first block of the reserved type",
            with_byte(bundle, at.header_end,
                      static_cast<uint8_t>(bundle[at.header_end]) | (kReservedBlockType << 1)),
            Ending::DecodeMessageAtStart);
    }

    // Only the checksum can tell changed contents from good ones; with it,
    // a changed byte anywhere in the frame is refused.
    const Layout at = layout_of(with_checksum);
    const auto add_checked = [&](const std::string& what, size_t offset) {
        rows.push_back({"checksum: " + what, flipped(with_checksum, offset), Ending::DecodeMessage, packed});
    };
    add_checked("byte flipped inside the first block", (at.header_end + at.first_block_end) / 2);
    add_checked("byte flipped in the middle", (at.first_block_end + at.frame_end) / 2);
    add_checked("last byte of the frame flipped (the checksum's)", at.frame_end - 1);

    const std::string library = hardening_app_library();
    const std::string records = record(L"hardening_app.dll", library) + record(L"data\\notes.txt", "notes");
    const std::set<std::wstring> made = {L"hardening_app.dll", L"data\\notes.txt", L"big.bin"};
    rows.push_back({"two frames", bundle_of_frames(frame_of(records.substr(0, kFirstFrameBytes)) +
                                                   frame_of(records.substr(kFirstFrameBytes) + kEndOfList)),
                    Ending::Runs, made});
    const std::string far_too_large = record(L"big.bin", std::string(1000, 'b'), kFarBeyondTheStream);
    rows.push_back({"an entry far larger than the stream", bundle_of_frames(frame_of(records + far_too_large)),
                    Ending::DecodeMessage, made});
    rows.push_back({"no end-of-list record", bundle_of_frames(frame_of(records)), Ending::DecodeMessage, made});
    rows.push_back({"a frame that names a dictionary",
                    bundle_of_frames(frame_naming_a_dictionary(records + kEndOfList)), Ending::DecodeMessageAtStart,
                    made});

    // Names that would write outside the unpack folder are refused before
    // anything of them is written, first entry or later.
    for (const std::wstring& name : {L"..\\escape.txt", L"../escape.txt", L"sub\\..\\..\\escape.txt",
                                     L"\\escape.txt", L"C:escape.txt", L"sub\\. \\escape.txt"}) {
        add_rows_for_name(rows, name, library);
    }
    return rows;
}

// Runs every row with a launcher and a temporary folder of its own.
void run_rows(const std::vector<Row>& rows) {
    const std::wstring base = make_private_folder(L"damaged");
    ASSERT_FALSE(base.empty());
    int row_number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring folder = base + L"\\row" + std::to_wstring(++row_number);
        const std::wstring temp = folder + L"\\temp";
        const std::wstring launcher_folder = folder + L"\\launcher";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(launcher_folder.c_str(), nullptr));
        const std::wstring exe = launcher_folder + L"\\launcher.exe";
        ASSERT_TRUE(make_launcher_with_bundle(exe, row.bundle));

        const ProcessResult run = launch(exe, {L"token", widen(kToken), std::to_wstring(kApplicationExitCode)},
                                         with_temp_folder(temp));
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.err, "");
        switch (row.ending) {
            case Ending::HeaderMessage:
                EXPECT_EQ(run.exit_code, kFatalExitCode);
                EXPECT_EQ(run.out, kHeaderMessage);
                break;
            case Ending::DecodeMessage:
            case Ending::DecodeMessageAtStart:
                EXPECT_EQ(run.exit_code, kFatalExitCode);
                EXPECT_EQ(run.out, kDecodeMessage);
                break;
            case Ending::Runs:
                EXPECT_EQ(run.exit_code, kApplicationExitCode);
                EXPECT_EQ(run.out.rfind(std::string("token=") + kToken + "\n", 0), 0u) << run.out;
                break;
        }

        // The launcher's folder holds the launcher alone; the temporary
        // folder at most this run's unpack folder, and that only names of
        // the bundle (a run that ended normally removed it; a failure leaves
        // what it wrote).
        EXPECT_EQ(names_in(launcher_folder), std::vector<std::wstring>{L"launcher.exe"});
        const std::vector<std::wstring> left = run_folders_in(temp);
        if (row.ending == Ending::DecodeMessage) {
            EXPECT_LE(left.size(), 1u);
            // At most the run's own lock file beside it, for a later start's sweep.
            for (const std::wstring& name : names_in(temp)) {
                if (name.size() > 5 && name.compare(name.size() - 5, 5, L".lock") == 0) {
                    EXPECT_EQ(name.rfind(L"onefile_" + std::to_wstring(run.process_id) + L"_", 0), 0u)
                        << narrow(name);
                }
            }
        } else {
            // Header failures, runs that ended normally, and bundles damaged
            // before their first record: no folder, no lock, nothing.
            EXPECT_EQ(names_in(temp), std::vector<std::wstring>{});
        }
        if (!left.empty()) {
            const std::wstring own_prefix = L"onefile_" + std::to_wstring(run.process_id) + L"_";
            EXPECT_EQ(left[0].rfind(own_prefix, 0), 0u) << narrow(left[0]);
            for (const auto& [name, bytes] : read_tree(temp + L"\\" + left[0])) {
                EXPECT_EQ(row.names.count(name), 1u) << "unexpected file " << narrow(name);
            }
        }
    }
    delete_tree_for_tests(base);
}

}  // namespace

TEST(DamagedBundles, EveryRowEndsWithItsMessageAndWritesOnlyIntoItsUnpackFolder) {
    ASSERT_GT(build_output(L"hardening_packed_checksum_launcher.onefile\\bundle.bin").size(), 1000u);
    run_rows(table());
}

// A DOS device name (NUL, also with an extension) names the device in any
// folder, not a file in it: the entry's bytes would go to the device. Only
// the harmless NUL device is tried here.
TEST(DamagedBundles, DeviceNamesAreRefusedLikeOtherNamesOutsideTheFolder) {
    std::vector<Row> rows;
    for (const std::wstring& name : {L"data\\NUL", L"data\\nul.txt", L"Nul"}) {
        add_rows_for_name(rows, name, hardening_app_library());
    }
    run_rows(rows);
}
