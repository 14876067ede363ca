#include "packer/bundle/pack.h"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/settings_block.h"
#include "packer/bundle/bundle_records.h"
#include "packer/files/file_io.h"
#include "packer/files/platform.h"
#include "packer/files/private_files.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

constexpr size_t kReadChunkSize = 1 << 20;
// Jobs for the two workers: small enough that a bundle of a few megabytes
// already keeps both cores busy, large enough that the ratio hardly suffers.
constexpr uint64_t kMinJobSize = 4ull << 20;
constexpr uint64_t kMaxJobSize = 32ull << 20;
// The progress line appears only for packs that take longer than this...
constexpr std::chrono::milliseconds kProgressDelay(500);
// ...and is redrawn at most this often.
constexpr std::chrono::milliseconds kProgressInterval(200);
constexpr double kMebibyte = 1024.0 * 1024.0;

using Clock = std::chrono::steady_clock;

struct ContextDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Progress is measured in bytes of the entry stream that the compressor has
// actually worked through, not bytes handed to it: with worker threads the
// input is taken in long before it is compressed.
struct ProgressLine {
    bool enabled = false;
    bool shown = false;
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    std::vector<uint64_t> entry_ends;  // stream offset after each entry
    uint64_t total_bytes = 0;          // the whole stream
    size_t width = 0;
};

void show_progress(ProgressLine& line, uint64_t done) {
    if (!line.enabled) return;
    const Clock::time_point now = Clock::now();
    if (now - line.start < kProgressDelay || (line.shown && now - line.last < kProgressInterval)) return;
    line.last = now;
    line.shown = true;
    const uint64_t files = static_cast<uint64_t>(
        std::upper_bound(line.entry_ends.begin(), line.entry_ends.end(), done) - line.entry_ends.begin());
    const double seconds = std::chrono::duration<double>(now - line.start).count();
    char text[160];
    std::snprintf(text, sizeof text, "packing: %llu of %llu files, %.1f of %.1f MiB, %.1f MiB/s",
                  static_cast<unsigned long long>(files), static_cast<unsigned long long>(line.entry_ends.size()),
                  done / kMebibyte, line.total_bytes / kMebibyte, done / kMebibyte / seconds);
    std::string shown = text;
    // Pad over a longer earlier line.
    if (shown.size() < line.width) shown.append(line.width - shown.size(), ' ');
    line.width = shown.size();
    std::fprintf(stderr, "\r%s", shown.c_str());
    std::fflush(stderr);
}

void clear_progress(const ProgressLine& line) {
    if (!line.shown) return;
    std::fprintf(stderr, "\r%s\r", std::string(line.width, ' ').c_str());
    std::fflush(stderr);
}

void check(size_t result, const char* what) {
    if (ZSTD_isError(result)) {
        throw ToolError(std::string("compression failed (") + what + "): " + ZSTD_getErrorName(result));
    }
}

// Where a zstd stream call puts its bytes and where they go from there.
struct FrameWriter {
    ZSTD_CCtx* context;
    const BundleSink& out;
    ProgressLine& progress;
    std::string buffer = std::string(ZSTD_CStreamOutSize(), '\0');
    uint64_t frame_bytes = 0;

    // Compresses `input`; with ZSTD_e_end also flushes and closes the frame.
    void compress(const void* data, size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
            const size_t left = ZSTD_compressStream2(context, &output, &input, mode);
            check(left, "stream");
            write(buffer.data(), output.pos);
            if (progress.enabled) show_progress(progress, ZSTD_getFrameProgression(context).consumed);
            const bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
            if (done) return;
        }
    }

    void write(const char* data, size_t size) {
        out(data, size);
        frame_bytes += size;
    }
};

void set_parameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const char* what) {
    check(ZSTD_CCtx_setParameter(context, parameter, value), what);
}

void configure(ZSTD_CCtx* context, const PackOptions& options, uint64_t stream_bytes, int window_log) {
    set_parameter(context, ZSTD_c_compressionLevel, options.level, "level");
    set_parameter(context, ZSTD_c_windowLog, window_log, "window");
    set_parameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "checksum");
    // A library built without threads refuses workers and packs on one
    // core; its frame then differs from the one written with workers (the
    // input is cut into jobs there), so both builds of this tool link a
    // library with threads and ask for the same number of workers.
    if (!ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, kCompressionWorkers))) {
        uint64_t job = stream_bytes / kCompressionWorkers;
        job = job < kMinJobSize ? kMinJobSize : job > kMaxJobSize ? kMaxJobSize : job;
        set_parameter(context, ZSTD_c_jobSize, static_cast<int>(job), "job size");
    }
    // The size is known up front; stating it lets the decoder check it.
    check(ZSTD_CCtx_setPledgedSrcSize(context, stream_bytes), "size");
}

// Tells, from the bytes as they pass, whether a file is a bundle of ours
// (the signature first, and a trailer that holds its own offset at the end)
// or a launcher of ours (an executable with the settings block's marker).
class EarlierOutputSniffer {
public:
    explicit EarlierOutputSniffer(uint64_t size) : size_(size) {}

    void feed(const char* bytes, size_t count) {
        if (offset_ == 0 && count > 0) {
            const std::string_view start(bytes, count);
            maybe_bundle_ = size_ >= kBundleSignatureSize + kBundleTrailerSize && size_ % kBundleTrailerAlignment == 0 &&
                            start.substr(0, kBundleSignatureSize) == std::string_view(signature_text(), kBundleSignatureSize);
            maybe_launcher_ = start.substr(0, 2) == "MZ";
        }
        if (maybe_launcher_ && !marker_seen_) {
            // The marker may straddle two reads: keep the last bytes of each.
            const std::string_view marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
            std::string window = carry_ + std::string(bytes, count);
            marker_seen_ = window.find(marker) != std::string::npos;
            carry_ = window.substr(window.size() > kSettingsMarkerSize ? window.size() - kSettingsMarkerSize : 0);
        }
        if (maybe_bundle_) {
            for (size_t i = 0; i < count; ++i) {
                last_eight_ = (last_eight_ >> 8) | (static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << 56);
            }
        }
        offset_ += count;
    }

    bool is_earlier_output() const {
        return (maybe_bundle_ && last_eight_ == size_ - kBundleTrailerSize) || (maybe_launcher_ && marker_seen_);
    }

private:
    uint64_t size_;
    uint64_t offset_ = 0;
    bool maybe_bundle_ = false;
    bool maybe_launcher_ = false;
    bool marker_seen_ = false;
    std::string carry_;
    uint64_t last_eight_ = 0;
};

// Returns whether the file is a bundle or launcher of ours.
bool copy_file_into_frame(FrameWriter& writer, const FolderEntry& entry, std::string& chunk) {
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) throw ToolError("cannot open " + quoted(entry.source) + " for reading");
    EarlierOutputSniffer sniffer(entry.size);
    uint64_t left = entry.size;
    while (left > 0) {
        const size_t want = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        sniffer.feed(chunk.data(), got);
        writer.compress(chunk.data(), got, ZSTD_e_continue);
        left -= got;
    }
    // The record already states the size; a file that shrank or grew since
    // then would make a bundle that lies about it.
    if (left > 0 || in.peek() != std::ifstream::traits_type::eof()) {
        throw ToolError(quoted(entry.source) + " changed while it was being packed");
    }
    return sniffer.is_earlier_output();
}

}  // namespace

int window_log_for(uint64_t stream_bytes, int level) {
    // The level's own window: on application-like data a larger one saved
    // only about 2 % of the bundle while the launcher decoded about twice as
    // slowly and needed some 60 MiB more memory (see bench/README.md).
    int level_log = static_cast<int>(ZSTD_getCParams(level, 0, 0).windowLog);
    if (level_log > kMaxWindowLog) level_log = kMaxWindowLog;
    int log = kMinWindowLog;
    while (log < level_log && (uint64_t{1} << log) < stream_bytes) ++log;
    return log;
}

namespace {

// Writes the whole bundle of `entries` to `out`.
PackSummary write_bundle(const std::vector<FolderEntry>& entries, const PackOptions& options, const BundleSink& out) {
    PackSummary summary;
    summary.files = entries.size();
    for (const FolderEntry& entry : entries) {
        summary.input_bytes += entry.size;
        summary.stream_bytes += entry_head_size(entry.name) + entry.size;
    }
    std::string end_of_list;
    append_end_of_list(end_of_list);
    summary.stream_bytes += end_of_list.size();
    summary.window_log = window_log_for(summary.stream_bytes, options.level);

    std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
    if (!context) throw ToolError("out of memory");
    configure(context.get(), options, summary.stream_bytes, summary.window_log);

    ProgressLine progress;
    progress.enabled = options.progress;
    progress.total_bytes = summary.stream_bytes;
    uint64_t stream_offset = 0;
    for (const FolderEntry& entry : entries) {
        stream_offset += entry_head_size(entry.name) + entry.size;
        progress.entry_ends.push_back(stream_offset);
    }
    try {
        out(signature_text(), kBundleSignatureSize);
        FrameWriter writer{context.get(), out, progress};
        std::string head;
        std::string chunk(kReadChunkSize, '\0');
        for (const FolderEntry& entry : entries) {
            head.clear();
            append_entry_head(head, entry.name, entry.size);
            writer.compress(head.data(), head.size(), ZSTD_e_continue);
            if (copy_file_into_frame(writer, entry, chunk)) summary.earlier_outputs.push_back(entry.name);
        }
        writer.compress(end_of_list.data(), end_of_list.size(), ZSTD_e_end);
        clear_progress(progress);

        const uint64_t frame_end = kBundleSignatureSize + writer.frame_bytes;
        const std::string tail = bundle_tail(frame_end);
        out(tail.data(), tail.size());
        summary.bundle_bytes = frame_end + tail.size();
        if (summary.bundle_bytes > kMaxBundleSize) {
            throw ToolError("the bundle would be " + std::to_string(summary.bundle_bytes) +
                            " bytes, more than an executable's resource can hold (" +
                            std::to_string(kMaxBundleSize) + ")");
        }
    } catch (...) {
        clear_progress(progress);
        throw;
    }
    return summary;
}

}  // namespace

PackSummary pack_bundle(const std::vector<FolderEntry>& entries, const fs::path& output, const PackOptions& options) {
    // Made new under a name nobody can guess and renamed into place once
    // complete; removed (it alone) on any failure.
    PrivateFile file(output, "partial");
    const PackSummary summary =
        write_bundle(entries, options, [&](const char* data, size_t size) { file.write(data, size); });
    file.commit(output, {});
    return summary;
}

PackSummary pack_bundle_in_memory(const std::vector<FolderEntry>& entries, const PackOptions& options,
                                  std::string& bundle) {
    bundle.clear();
    return write_bundle(entries, options, [&](const char* data, size_t size) { bundle.append(data, size); });
}

}  // namespace packer
