// Bundle bytes in, entries out.
//
// The launcher's bundle reader (payload/stream.cpp) and its record walk
// (unpack/entry_records.cpp) run over an in-memory resource the way a parent
// run's unpack loop drives them, without the files. Every input must end in
// exactly one documented outcome, the one that a model of the format, written
// here from the format's description, predicts:
//   - the entries: names, joined paths, sizes, contents, main library path;
//   - "Error, couldn't find attached data header.";
//   - "Error, couldn't decode attached data." (a frame the decoder refuses, a
//     stream that ends early, a name of more than 1023 code units, or a name
//     that would land outside the unpack folder, a DOS device name included);
//   - the abort, for a joined path or a main library path that does not fit.
// Nothing may be read past the resource (AddressSanitizer), and no code unit
// may be stored past entry_name: the field after it is filled with a
// sentinel before every name is read and must come back untouched.
//
// Input: byte 0 chooses how the rest is used.
//   even: the rest is the resource as it stands ("KAY", frames, anything
//         after them), read below a fixed unpack folder;
//   odd:  bytes 1-5 are settings and the rest is a decoded entry stream that
//         this target compresses itself, so the fuzzer works on records
//         rather than on compressed bytes:
//           byte 1     bit 0 content checksum, bit 1 content size in the frame
//                      header, bit 2 split over two frames, bit 3 alignment
//                      and trailer after the frames, bit 4 an unpack folder of
//                      the length in bytes 4-5, bit 5 an empty unpack folder
//           bytes 2-3  where the two frames split (modulo the length + 1)
//           bytes 4-5  the unpack folder's length (modulo 4096)
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/wide_text.h"
#include "fuzz/ended_run.h"
#include "fuzz/fuzz_check.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "unpack/entry_records.h"

namespace {

// The format as documented, kept apart from the launcher's own constants so
// that a wrong constant there shows up here.
constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.";
constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.";
constexpr uint8_t kSignature[] = {'K', 'A', 'Y'};
constexpr size_t kSignatureSize = 3;
constexpr size_t kMaxNameUnits = 1023;
constexpr size_t kMaxPathUnits = 4095;
constexpr size_t kMaxMainLibraryUnits = 1023;
constexpr size_t kDecoderWindowSize = 131072;
constexpr size_t kSizeFieldBytes = 8;
constexpr size_t kTrailerAlignment = 8;

constexpr size_t kSettingsBytes = 5;
constexpr uint8_t kChecksumBit = 0x01;
constexpr uint8_t kContentSizeBit = 0x02;
constexpr uint8_t kTwoFramesBit = 0x04;
constexpr uint8_t kTrailerBit = 0x08;
constexpr uint8_t kChosenFolderBit = 0x10;
constexpr uint8_t kEmptyFolderBit = 0x20;
constexpr size_t kFolderLengthModulus = 4096;
constexpr int kCompressionLevel = 1;

constexpr wchar_t kFixedUnpackDir[] = L"C:\\Users\\fuzz\\AppData\\Local\\Temp\\onefile_4242_133000000000000000";
constexpr wchar_t kSentinel = 0xA5A5;

// FNV-1a over an entry's contents: contents may be far larger than the
// input (run-length blocks), so they are compared by fingerprint.
struct Fingerprint {
    uint64_t value = 14695981039346656037ull;
    void add(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
};

struct Entry {
    std::wstring name;
    std::wstring path;
    uint64_t size;
    uint64_t fingerprint;
    bool operator==(const Entry& other) const {
        return name == other.name && path == other.path && size == other.size && fingerprint == other.fingerprint;
    }
};

enum class Ending { Entries, HeaderMessage, DecodeMessage, Abort };

struct Outcome {
    Ending ending = Ending::Entries;
    std::vector<Entry> entries;
    std::wstring main_library_path;
};

Outcome ended_with(Ending ending) {
    Outcome outcome;
    outcome.ending = ending;
    return outcome;
}

// ---- The launcher's side -------------------------------------------------

bool entry_path_untouched() {
    return std::all_of(g_state.entry_path, g_state.entry_path + kEntryPathCapacity,
                       [](wchar_t unit) { return unit == kSentinel; });
}

void reset_launcher_state(const std::wstring& unpack_dir) {
    g_state.payload_cursor = nullptr;
    g_state.payload_size = 0;
    g_state.decoder = nullptr;
    g_state.output_window = {nullptr, 0, 0};
    g_state.input_window = {nullptr, 0, 0};
    g_state.last_decode_filled_window = false;
    std::copy(unpack_dir.begin(), unpack_dir.end(), g_state.unpack_dir);
    g_state.unpack_dir[unpack_dir.size()] = L'\0';
    g_state.entry_name[0] = L'\0';
    g_state.entry_path[0] = L'\0';
    g_state.main_library_path[0] = L'\0';
}

// The launcher ends after a failure; here the decoder goes for the next input.
void release_launcher_reader() {
    ZSTD_freeDCtx(g_state.decoder);
    free(g_state.output_window.dst);
    g_state.decoder = nullptr;
    g_state.output_window = {nullptr, 0, 0};
}

Ending ending_of(const EndedRun& ended) {
    if (ended.kind == EndedRun::Kind::Abort) return Ending::Abort;
    if (ended.text == kHeaderMessage) return Ending::HeaderMessage;
    if (ended.text == kDecodeMessage) return Ending::DecodeMessage;
    fprintf(stderr, "message: %s\n", ended.text.c_str());
    fuzz_fail("the reader ended with a message of its own", __FILE__, __LINE__);
}

// The parent's unpack loop without the file system: the same calls in the
// same order, contents read in chunks of the copy buffer.
Outcome run_launcher(const uint8_t* resource, size_t size, const std::wstring& unpack_dir) {
    reset_launcher_state(unpack_dir);
    g_state.payload_cursor = resource;
    g_state.payload_size = size;
    Outcome outcome;
    bool reading_name = false;
    try {
        payload_check_header();
        payload_begin_decoding();
        for (;;) {
            std::fill(g_state.entry_path, g_state.entry_path + kEntryPathCapacity, kSentinel);
            reading_name = true;
            const bool more = read_entry_name();
            reading_name = false;
            FUZZ_REQUIRE(entry_path_untouched());
            if (!more) break;
            join_entry_path();
            if (g_state.main_library_path[0] == L'\0') {
                copy_wide_bounded(g_state.main_library_path, g_state.entry_path, kMainLibraryPathCapacity);
            }
            Entry entry{g_state.entry_name, g_state.entry_path, read_entry_size(), 0};
            Fingerprint fingerprint;
            for (uint64_t remaining = entry.size; remaining > 0;) {
                const size_t chunk = remaining < kCopyBufferSize ? static_cast<size_t>(remaining) : kCopyBufferSize;
                payload_read(g_state.copy_buffer, chunk);
                fingerprint.add(g_state.copy_buffer, chunk);
                remaining -= chunk;
            }
            entry.fingerprint = fingerprint.value;
            outcome.entries.push_back(entry);
        }
        payload_end_decoding();
        FUZZ_REQUIRE(g_state.decoder == nullptr && g_state.output_window.dst == nullptr);
        outcome.main_library_path = g_state.main_library_path;
    } catch (const EndedRun& ended) {
        if (reading_name) FUZZ_REQUIRE(entry_path_untouched());
        outcome = ended_with(ending_of(ended));
    }
    release_launcher_reader();
    return outcome;
}

// ---- The model -----------------------------------------------------------

// A decoded stream that is known whole: the one this target compressed.
class PlainSource {
public:
    PlainSource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool take(uint8_t* out, uint64_t count, Fingerprint* fingerprint) {
        if (count > size_ - position_) return false;
        if (out != nullptr) memcpy(out, bytes_ + position_, count);
        if (fingerprint != nullptr) fingerprint->add(bytes_ + position_, count);
        position_ += count;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
};

// Frames whose content is not known beforehand. The decoder reports a fault
// only when it reaches it, and the bytes of a call that ends in an error are
// lost, so the model decodes in the documented steps: one call per window of
// 131072 bytes, made only when every byte decoded so far has been used, and
// only while input is left or the previous call filled its window.
class FrameSource {
public:
    FrameSource(const uint8_t* frames, size_t size)
        : decoder_(ZSTD_createDCtx()), input_{frames, size, 0}, window_(kDecoderWindowSize) {}
    ~FrameSource() { ZSTD_freeDCtx(decoder_); }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    bool take(uint8_t* out, uint64_t count, Fingerprint* fingerprint) {
        while (count > 0) {
            if (used_ == decoded_) {
                if (input_.pos == input_.size && !last_call_filled_window_) return false;
                ZSTD_outBuffer output = {window_.data(), window_.size(), 0};
                if (ZSTD_isError(ZSTD_decompressStream(decoder_, &output, &input_))) return false;
                last_call_filled_window_ = output.pos == window_.size();
                decoded_ = output.pos;
                used_ = 0;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(count, decoded_ - used_));
            if (out != nullptr) {
                memcpy(out, window_.data() + used_, take);
                out += take;
            }
            if (fingerprint != nullptr) fingerprint->add(window_.data() + used_, take);
            used_ += take;
            count -= take;
        }
        return true;
    }

private:
    ZSTD_DCtx* decoder_;
    ZSTD_inBuffer input_;
    std::vector<uint8_t> window_;
    size_t decoded_ = 0;
    size_t used_ = 0;
    bool last_call_filled_window_ = false;
};

bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

wchar_t ascii_upper(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? unit - (L'a' - L'A') : unit; }

// Windows takes a component whose part before the first dot, less trailing
// blanks, is a DOS device name for that device, in any folder: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, and COM and LPT followed by a digit or a superscript
// one, two or three.
bool names_a_device(const std::wstring& component) {
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& unit : base) unit = ascii_upper(unit);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == device) return true;
    }
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
    const wchar_t number = base[3];
    return (number >= L'0' && number <= L'9') || number == 0x00B9 || number == 0x00B2 || number == 0x00B3;
}

// A name stays inside the unpack folder when it holds no colon and every
// component between separators is neither empty, nor made only of dots and
// blanks (Windows drops those from the end of a component), nor a device.
bool model_name_stays_inside(const std::wstring& name) {
    if (name.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::wstring component = name.substr(start, end - start);
        if (component.find_first_not_of(L". ") == std::wstring::npos) return false;
        if (names_a_device(component)) return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}

template <typename Source>
Outcome model_walk(Source& source, const std::wstring& unpack_dir) {
    Outcome outcome;
    for (;;) {
        std::wstring name;
        for (;;) {
            uint8_t bytes[2];
            if (!source.take(bytes, sizeof bytes, nullptr)) return ended_with(Ending::DecodeMessage);
            const wchar_t unit = static_cast<wchar_t>(bytes[0] | (bytes[1] << 8));
            if (unit == 0) break;
            if (name.size() == kMaxNameUnits) return ended_with(Ending::DecodeMessage);
            name += unit;
        }
        if (name.empty()) return outcome;  // the end-of-list record
        if (!model_name_stays_inside(name)) return ended_with(Ending::DecodeMessage);
        const std::wstring path = unpack_dir + L"\\" + name;
        if (path.size() > kMaxPathUnits) return ended_with(Ending::Abort);
        if (outcome.entries.empty()) {
            if (path.size() > kMaxMainLibraryUnits) return ended_with(Ending::Abort);
            outcome.main_library_path = path;
        }
        uint8_t size_bytes[kSizeFieldBytes];
        if (!source.take(size_bytes, sizeof size_bytes, nullptr)) return ended_with(Ending::DecodeMessage);
        uint64_t size = 0;
        for (size_t i = 0; i < kSizeFieldBytes; ++i) size |= static_cast<uint64_t>(size_bytes[i]) << (8 * i);
        Fingerprint fingerprint;
        if (!source.take(nullptr, size, &fingerprint)) return ended_with(Ending::DecodeMessage);
        outcome.entries.push_back({name, path, size, fingerprint.value});
    }
}

Outcome model_of_resource(const uint8_t* resource, size_t size, const std::wstring& unpack_dir) {
    if (size < kSignatureSize || memcmp(resource, kSignature, kSignatureSize) != 0) {
        return ended_with(Ending::HeaderMessage);
    }
    FrameSource source(resource + kSignatureSize, size - kSignatureSize);
    return model_walk(source, unpack_dir);
}

// ---- Inputs --------------------------------------------------------------

std::wstring unpack_dir_of_length(size_t length) {
    static const wchar_t kPattern[] = L"C:\\Users\\fuzz\\deep folder\\";
    std::wstring dir;
    while (dir.size() < length) dir += kPattern[dir.size() % (sizeof kPattern / sizeof kPattern[0] - 1)];
    return dir;
}

ZSTD_CCtx* compressor() {
    static ZSTD_CCtx* const context = ZSTD_createCCtx();
    return context;
}

bool append_frame(std::string& out, const uint8_t* content, size_t size, uint8_t settings) {
    ZSTD_CCtx* context = compressor();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, (settings & kChecksumBit) != 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, (settings & kContentSizeBit) != 0);
    std::string frame(ZSTD_compressBound(size), '\0');
    const size_t written = ZSTD_compress2(context, frame.data(), frame.size(), content, size);
    if (ZSTD_isError(written)) return false;
    out.append(frame.data(), written);
    return true;
}

uint16_t read_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void check(const uint8_t* resource, size_t size, const std::wstring& unpack_dir, const Outcome& expected) {
    // An allocation of exactly the resource's size: a read past it is caught.
    std::vector<uint8_t> exact(resource, resource + size);
    const Outcome actual = run_launcher(exact.data(), exact.size(), unpack_dir);
    FUZZ_REQUIRE(actual.ending == expected.ending);
    if (actual.ending == Ending::Entries) {
        FUZZ_REQUIRE(actual.entries == expected.entries);
        FUZZ_REQUIRE(actual.main_library_path == expected.main_library_path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const std::wstring unpack_dir = kFixedUnpackDir;
        check(data + 1, size - 1, unpack_dir, model_of_resource(data + 1, size - 1, unpack_dir));
        return 0;
    }

    if (size < 1 + kSettingsBytes) return 0;
    const uint8_t settings = data[1];
    const uint16_t split_choice = read_u16(data + 2);
    const uint16_t folder_choice = read_u16(data + 4);
    const uint8_t* stream = data + 1 + kSettingsBytes;
    const size_t stream_size = size - 1 - kSettingsBytes;

    std::wstring unpack_dir = kFixedUnpackDir;
    if (settings & kEmptyFolderBit) {
        unpack_dir.clear();
    } else if (settings & kChosenFolderBit) {
        unpack_dir = unpack_dir_of_length(folder_choice % kFolderLengthModulus);
    }

    std::string resource(reinterpret_cast<const char*>(kSignature), kSignatureSize);
    const size_t split = (settings & kTwoFramesBit) ? split_choice % (stream_size + 1) : stream_size;
    if (!append_frame(resource, stream, split, settings)) return 0;
    if (split < stream_size && !append_frame(resource, stream + split, stream_size - split, settings)) return 0;
    if (settings & kTrailerBit) {
        while (resource.size() % kTrailerAlignment != 0) resource.push_back('\0');
        const uint64_t offset = resource.size();
        for (size_t i = 0; i < kSizeFieldBytes; ++i) resource.push_back(static_cast<char>(offset >> (8 * i)));
    }

    PlainSource source(stream, stream_size);
    const Outcome expected = model_walk(source, unpack_dir);
    check(reinterpret_cast<const uint8_t*>(resource.data()), resource.size(), unpack_dir, expected);
    return 0;
}
