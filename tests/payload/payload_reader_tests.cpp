// The bundle reader over bundles made here: reads of every shape against the
// 128 KiB window, frames of every kind the decoder must accept, and each way
// a bundle is refused, with its exact message and exit code in a second
// process (a refusal ends the process).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/state.h"
#include "payload/payload.h"
#include "tests/payload/bundle_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"

namespace {

constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.\r\n";
constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.\r\n";
constexpr uint8_t kWindowDescriptor2To27 = 0x88;  // exponent 27 - 10, no mantissa
constexpr uint8_t kWindowDescriptor2To28 = 0x90;
constexpr size_t kWindowDescriptorOffset = 5;

void reset_reader() {
    if (g_state.decoder != nullptr) payload_end_decoding();
    memset(static_cast<void*>(&g_state), 0, sizeof g_state);
}

// Points the reader at `bundle` as payload_open would at the resource.
void attach(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
}

// Keeps the bundle alive as long as the reader points into it, as the
// locked resource would be.
std::string g_open_bundle;

void begin(const std::string& bundle) {
    g_open_bundle = bundle;
    attach(g_open_bundle);
    payload_check_header();
    payload_begin_decoding();
}

std::string read(size_t count) {
    std::string bytes(count, '\0');
    payload_read(bytes.data(), count);
    return bytes;
}

// The invariants between reads.
void expect_windows_consistent() {
    EXPECT_LE(g_state.output_window.pos, g_state.output_window.size);
    EXPECT_LE(g_state.output_window.size, kBlockSize);
    EXPECT_LE(g_state.input_window.pos, g_state.input_window.size);
}

struct Entry {
    std::wstring name;
    std::string content;
    bool operator==(const Entry& other) const { return name == other.name && content == other.content; }
};

// Walks the records the way the unpack loop does: the name one code unit at
// a time, the size, the content in chunks of the copy buffer.
std::vector<Entry> read_records() {
    std::vector<Entry> entries;
    for (;;) {
        Entry entry;
        for (;;) {
            wchar_t unit = 0;
            payload_read(&unit, sizeof unit);
            if (unit == 0) break;
            entry.name += unit;
        }
        if (entry.name.empty()) return entries;
        uint64_t size = 0;
        payload_read(&size, sizeof size);
        while (size > 0) {
            const size_t chunk = size < kCopyBufferSize ? static_cast<size_t>(size) : kCopyBufferSize;
            payload_read(g_state.copy_buffer, chunk);
            entry.content.append(reinterpret_cast<const char*>(g_state.copy_buffer), chunk);
            size -= chunk;
        }
        entries.push_back(entry);
    }
}

std::string records_of(const std::vector<Entry>& entries) {
    std::string stream;
    for (const Entry& entry : entries) stream += entry_record(entry.name, entry.content);
    return stream + end_of_list();
}

// Entries whose records start at odd offsets, with a zero-size entry and
// contents that cross window ends.
std::vector<Entry> sample_entries() {
    return {
        {L"app.dll", noise(150001, 1)},
        {L"empty.txt", ""},
        {L"lib\\data\\x.bin", text_like(300000, 2)},
        {L"odd", "a"},
        {L"docs\\\u00e9t\u00e9.txt", text_like(4097, 3)},
    };
}

class PayloadReader : public testing::Test {
protected:
    void SetUp() override { reset_reader(); }
    void TearDown() override { reset_reader(); }
};

TEST_F(PayloadReader, ReadsOfEveryLengthAcrossWindowEndsDeliverTheStream) {
    const std::string content = text_like(3 * kBlockSize + 777, 4) + noise(kBlockSize + 5, 5);
    const std::string bundle = wrap_frames(compress_frame(content));
    // Lengths that land just before, on and just after a window end, and
    // reads longer than a whole window.
    const std::vector<std::vector<size_t>> patterns = {
        {1}, {7}, {4096}, {kBlockSize - 1}, {kBlockSize}, {kBlockSize + 1}, {200000}, {2, 131069, 3, 8},
    };
    for (const std::vector<size_t>& pattern : patterns) {
        SCOPED_TRACE(testing::PrintToString(pattern));
        reset_reader();
        begin(bundle);
        size_t delivered = 0;
        for (size_t turn = 0; delivered < content.size(); ++turn) {
            const size_t wanted = std::min(pattern[turn % pattern.size()], content.size() - delivered);
            const std::string piece = read(wanted);
            ASSERT_TRUE(piece == content.substr(delivered, wanted)) << "read " << turn + 1 << " at " << delivered;
            ASSERT_LE(g_state.output_window.pos, g_state.output_window.size);
            ASSERT_LE(g_state.output_window.size, kBlockSize);
            delivered += wanted;
        }
    }
}

TEST_F(PayloadReader, ZeroLengthReadDecodesNothing) {
    begin(wrap_frames(compress_frame(text_like(10000, 6))));
    char untouched = 'u';
    payload_read(&untouched, 0);
    EXPECT_EQ(untouched, 'u');
    EXPECT_EQ(g_state.input_window.pos, 0u) << "a zero-length first read decoded";
    EXPECT_EQ(g_state.output_window.size, 0u);

    EXPECT_EQ(read(10), text_like(10000, 6).substr(0, 10));
    const ZSTD_inBuffer input_before = g_state.input_window;
    const ZSTD_outBuffer output_before = g_state.output_window;
    payload_read(&untouched, 0);
    EXPECT_EQ(g_state.input_window.pos, input_before.pos);
    EXPECT_EQ(g_state.output_window.pos, output_before.pos);
    EXPECT_EQ(g_state.output_window.size, output_before.size);
}

// After every decode call the reader publishes how far it has read and
// calls the progress check; a Cancel stops it before its next decode call,
// in the middle of a read: the rest of that read and every later one are
// zeros, which the entry walk reads as the end of the list. A decoding
// started again after the stop (a store that failed) stays stopped.
int g_blocks_seen = 0;
uint64_t g_read_seen_last = 0;

void note_block() {
    ++g_blocks_seen;
    EXPECT_GE(g_state.progress.compressed_read, g_read_seen_last) << "progress went back";
    EXPECT_LT(g_state.progress.compressed_read, g_state.progress.compressed_total);
    g_read_seen_last = g_state.progress.compressed_read;
    // The user cancels while the second call's bytes are being handed out.
    if (g_blocks_seen == 2) g_state.progress.course = static_cast<int32_t>(RunCourse::Cancelled);
}

TEST_F(PayloadReader, ProgressIsPublishedPerBlockAndACancelStopsAtTheNextBlock) {
    const std::string content = noise(6 * kOutputWindowSize, 11);
    const std::string bundle = wrap_frames(compress_frame(records_of({{L"big.bin", content}})));
    begin(bundle);
    EXPECT_EQ(g_state.progress.compressed_total, bundle.size() - 3);
    EXPECT_EQ(g_state.progress.compressed_read, 0u);
    g_blocks_seen = 0;
    g_read_seen_last = 0;
    g_state.progress.after_block = note_block;

    read(2 * (7 + 1) + 8);  // the name and the size
    std::string got;
    while (!payload_stopped() && got.size() < content.size()) got += read(kCopyBufferSize);
    ASSERT_TRUE(payload_stopped()) << "read to the end through a Cancel";
    EXPECT_EQ(g_blocks_seen, 2) << "decoded on after the Cancel";
    EXPECT_GT(g_read_seen_last, 0u);
    // The bundle's bytes up to the stop, zeros from there: no more than the
    // two calls decoded.
    size_t real = 0;
    while (real < got.size() && got[real] == content[real]) ++real;
    EXPECT_GT(real, 0u);
    EXPECT_LE(real, 2 * kOutputWindowSize);
    EXPECT_EQ(got.substr(real), std::string(got.size() - real, '\0'));

    payload_end_decoding();
    payload_begin_decoding();
    EXPECT_EQ(read(2), std::string(2, '\0')) << "a fresh decoding forgot the Cancel";
    EXPECT_EQ(g_blocks_seen, 2);
}

// A decode call can fill the window exactly, take in all remaining input and
// still hold decoded bytes; the next read that finds the window empty must
// ask the decoder again although no input is left. The library keeps back the
// last byte of a complete frame until everything is handed out, so this
// shows where the input runs out at a block boundary inside a frame: a block
// of 1000 bytes, then a full one, and nothing after it.
TEST_F(PayloadReader, WindowFilledExactlyWithTheInputUsedUpStillGivesTheRest) {
    const std::string first = text_like(1000, 7);
    const std::string second = text_like(kBlockSize, 8);
    const std::string content = first + second;
    const std::string frame = unfinished_frame({first, second});
    struct Case {
        const char* what;
        std::vector<size_t> reads;
    };
    const Case cases[] = {
        {"fill in an earlier read", {kBlockSize, 1000}},
        {"fill in a read that goes on", {kBlockSize + 1000}},
        {"fill, part of it read, then past it", {100, kBlockSize - 100 + 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_reader();
        begin(wrap_frames(frame, false));
        std::string delivered = read(c.reads[0]);
        if (c.reads[0] == kBlockSize) {
            // The situation this test is about: all input taken, window full.
            ASSERT_EQ(g_state.input_window.pos, g_state.input_window.size);
            ASSERT_TRUE(g_state.last_decode_filled_window);
            ASSERT_EQ(g_state.output_window.pos, g_state.output_window.size);
        }
        for (size_t i = 1; i < c.reads.size(); ++i) delivered += read(c.reads[i]);
        EXPECT_TRUE(delivered == content);
    }
}

TEST_F(PayloadReader, EntryStreamReadsTheSameWhateverTheFramesAroundIt) {
    const std::vector<Entry> entries = sample_entries();
    const std::string stream = records_of(entries);
    // Split inside the third record's name, at an odd offset.
    const size_t split = entry_record(entries[0].name, entries[0].content).size() +
                         entry_record(entries[1].name, entries[1].content).size() + 5;
    const FrameSettings checked = {3, 0, true};
    struct Case {
        const char* what;
        std::string bundle;
    };
    const Case cases[] = {
        {"one frame", wrap_frames(compress_frame(stream, checked))},
        {"one frame, no padding or trailer", wrap_frames(compress_frame(stream, checked), false)},
        {"release level", wrap_frames(compress_frame(stream, {19, 27, true}))},
        {"two consecutive frames",
         wrap_frames(compress_frame(stream.substr(0, split), checked) + compress_frame(stream.substr(split), checked))},
        {"a skippable frame between them",
         wrap_frames(compress_frame(stream.substr(0, split)) + skippable_frame("skip me") +
                     compress_frame(stream.substr(split)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_reader();
        begin(c.bundle);
        EXPECT_TRUE(read_records() == entries);
        expect_windows_consistent();
    }
}

TEST_F(PayloadReader, BytesAfterTheEndOfListAreLeftAndTheTrailerIsNeverConsumed) {
    const std::vector<Entry> entries = sample_entries();
    const std::string after = noise(5000, 8);
    const std::string frame = compress_frame(records_of(entries) + after, {3, 0, true});
    begin(wrap_frames(frame));
    EXPECT_TRUE(read_records() == entries);
    EXPECT_LE(g_state.input_window.pos, frame.size());
    // Even reading on through the extra bytes stops at the frame's end.
    EXPECT_EQ(read(after.size()), after);
    EXPECT_EQ(g_state.input_window.pos, frame.size());
    EXPECT_GT(g_state.input_window.size, frame.size()) << "the bundle has padding and a trailer";
}

TEST_F(PayloadReader, BundleWithOnlyTheEndOfListHoldsNoEntries) {
    begin(wrap_frames(compress_frame(end_of_list())));
    EXPECT_TRUE(read_records().empty());
}

TEST_F(PayloadReader, WindowOfExactly2To27IsAccepted) {
    const std::string content = text_like(50000, 9);
    const std::string frame = compress_frame(content, {3, 27, false});
    ASSERT_EQ(frame_window_size(frame), uint64_t{1} << 27);
    ASSERT_EQ(static_cast<uint8_t>(frame[kWindowDescriptorOffset]), kWindowDescriptor2To27);
    begin(wrap_frames(frame));
    EXPECT_EQ(read(content.size()), content);
}

TEST_F(PayloadReader, HandMadeFrameHeadersAreRight) {
    // The refusals below change one thing of this frame each; this shows the
    // frame itself is one the reader takes.
    begin(wrap_frames(hand_made_frame(0x00, std::string(1, '\0'), "abc") + "tail"));
    EXPECT_EQ(read(3), "abc");
}

TEST_F(PayloadReader, FlippedByteInARawBlockPassesUnnoticedWithoutAChecksum) {
    // The counterpart of the checksum refusal below: the same damage in a frame
    // without a checksum reads "fine", so the checksum is what catches it.
    const std::string content = noise(20000, 10);
    std::string frame = compress_frame(content);
    frame[frame.size() / 2] ^= 0x01;
    begin(wrap_frames(frame));
    const std::string delivered = read(content.size());
    EXPECT_NE(delivered, content);
    EXPECT_EQ(delivered.size(), content.size());
}

// Each refusal, made and read in a second process.
struct RefusalCase {
    const char* name;
    std::string (*make)();  // the bundle; not used when from_resource
    size_t read_count;
    const char* message;
    bool from_resource = false;  // look up this program's own resource (it has none)
};

std::string frame_with_content(const std::string& content, bool checksum) {
    return compress_frame(content, {3, 0, checksum});
}

const RefusalCase kRefusals[] = {
    {"no_resource", nullptr, 1, kHeaderMessage, true},
    {"empty_resource", [] { return std::string(); }, 1, kHeaderMessage},
    {"two_bytes", [] { return std::string("KA"); }, 1, kHeaderMessage},
    {"first_byte", [] { return "XAY" + frame_with_content("abc", false); }, 1, kHeaderMessage},
    {"second_byte", [] { return "KXY" + frame_with_content("abc", false); }, 1, kHeaderMessage},
    {"kind_byte", [] { return "KAZ" + frame_with_content("abc", false); }, 1, kHeaderMessage},
    {"lower_case", [] { return "kay" + frame_with_content("abc", false); }, 1, kHeaderMessage},
    {"signature_only", [] { return std::string("KAY"); }, 1, kDecodeMessage},
    {"bad_magic",
     [] {
         std::string frame = frame_with_content("abc", false);
         frame[0] ^= 0x01;
         return wrap_frames(frame);
     },
     1, kDecodeMessage},
    {"window_2_to_28",
     [] {
         const std::string frame = compress_frame(text_like(50000, 9), {3, 28, false});
         if (static_cast<uint8_t>(frame[kWindowDescriptorOffset]) != kWindowDescriptor2To28) return std::string();
         return wrap_frames(frame);
     },
     50000, kDecodeMessage},
    // Descriptor 0x01: a one-byte dictionary id follows the window descriptor.
    {"dictionary_id", [] { return wrap_frames(hand_made_frame(0x01, std::string("\x00\x07", 2), "abc")); }, 3,
     kDecodeMessage},
    {"reserved_bit", [] { return wrap_frames(hand_made_frame(0x08, std::string("\x00", 1), "abc")); }, 3,
     kDecodeMessage},
    {"reserved_block_type", [] { return wrap_frames(hand_made_frame(0x00, std::string("\x00", 1), "abc", 3)); }, 3,
     kDecodeMessage},
    {"wrong_checksum",
     [] {
         std::string frame = frame_with_content(text_like(20000, 11), true);
         frame[frame.size() - 1] ^= 0x40;
         return wrap_frames(frame);
     },
     20000, kDecodeMessage},
    {"flipped_byte_under_checksum",
     [] {
         std::string frame = frame_with_content(noise(20000, 10), true);
         frame[frame.size() / 2] ^= 0x01;
         return wrap_frames(frame);
     },
     20000, kDecodeMessage},
    {"truncated_frame",
     [] {
         const std::string frame = frame_with_content(text_like(300000, 12), true);
         return wrap_frames(frame.substr(0, frame.size() / 2), false);
     },
     300000, kDecodeMessage},
    {"truncated_inside_the_header",
     [] { return wrap_frames(frame_with_content("abc", false).substr(0, 5), false); }, 3, kDecodeMessage},
    {"owed_with_input_used_up", [] { return wrap_frames(frame_with_content("abc", true), false); }, 4,
     kDecodeMessage},
    {"owed_with_padding_and_trailer_left", [] { return wrap_frames(frame_with_content("abc", true)); }, 4,
     kDecodeMessage},
    {"owed_after_a_frame_that_filled_the_window",
     [] { return wrap_frames(frame_with_content(noise(kBlockSize, 13), false), false); }, kBlockSize + 1,
     kDecodeMessage},
    // The input ends at a block boundary inside the frame, after a decode call
    // that filled the window: the bytes the decoder still held come, then the
    // read fails instead of waiting for more.
    {"owed_after_the_input_ran_out_at_a_block_boundary",
     [] { return wrap_frames(unfinished_frame({text_like(1000, 7), text_like(kBlockSize, 8)}), false); },
     kBlockSize + 1000 + 1, kDecodeMessage},
    {"entries_without_end_of_list",
     [] { return wrap_frames(frame_with_content(entry_record(L"a.dll", "x"), false), false); }, 100,
     kDecodeMessage},
};

ONEFILE_TEST_ROLE(read_bundle) {
    for (const RefusalCase& c : kRefusals) {
        if (narrow(argv[0]) != c.name) continue;
        static std::string bundle;  // lives until the process ends, as a resource would
        if (c.from_resource) {
            payload_open();
        } else {
            bundle = c.make();
            attach(bundle);
        }
        payload_check_header();
        payload_begin_decoding();
        std::string sink(c.read_count, '\0');
        payload_read(sink.data(), c.read_count);
        printf("read everything");
        return 0;
    }
    return 99;
}

TEST(PayloadRefusal, EachEndsWithItsMessageOnStdoutAndExitCode2) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        if (!c.from_resource) ASSERT_FALSE(c.make().empty() && std::string(c.name) != "empty_resource");
        const ProcessResult run = run_self_role(L"read_bundle", {widen(c.name)});
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.out, c.message);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
