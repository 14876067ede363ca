/*
 * Two ways of making frames meet here: real ones run through a streaming zstd context, and others
 * put together byte by byte. The compressed kind all take a context from make_compressor and push
 * content through compress_into, whose directive decides where blocks end and whether the frame is
 * closed. Each call uses its own context, so no state carries over. Zstd errors surface as
 * std::runtime_error.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include "tests/payload/bundle_builder.h"

#include <zstd.h>

#include <random>
#include <stdexcept>

namespace {

constexpr char kMagic[] = "\x28\xB5\x2F\xFD";
constexpr size_t kMagicSize = 4;
constexpr uint32_t kSkippableMagic = 0x184D2A50;

// Lowest byte first, with bits beyond `bytes` dropped: 0x184D2A50 in 4 bytes becomes 50 2A 4D 18.
// `bytes` must not exceed 8, the width of the value.
void append_le(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void must(size_t result) {
    if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
}

}  // namespace

namespace {

ZSTD_CCtx* make_compressor(const FrameSettings& settings) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    must(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level));
    if (settings.window_log != 0) must(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, settings.window_log));
    must(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, settings.checksum ? 1 : 0));
    must(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0));
    return context;
}

// Feeds `content` with `mode` until the compressor has taken it all (and,
// for flush and end, written out everything).
void compress_into(ZSTD_CCtx* context, std::string& frame, const std::string& content, ZSTD_EndDirective mode) {
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    ZSTD_inBuffer input = {content.data(), content.size(), 0};
    for (;;) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        const size_t left = ZSTD_compressStream2(context, &output, &input, mode);
        must(left);
        frame.append(buffer.data(), output.pos);
        // With "continue" the return value is only a hint about the next input size, so consumed
        // input is the test; the compressor may still hold data back. For flush and end, zero
        // means nothing is left to write.
        if (mode == ZSTD_e_continue ? input.pos == input.size : left == 0) return;
    }
}

}  // namespace

std::string compress_frame(const std::string& content, const FrameSettings& settings) {
    ZSTD_CCtx* context = make_compressor(settings);
    std::string frame;
    // The content goes in with "continue" and the frame is closed by an empty
    // "end": told the size up front, the compressor would shrink the window.
    compress_into(context, frame, content, ZSTD_e_continue);
    compress_into(context, frame, std::string(), ZSTD_e_end);
    ZSTD_freeCCtx(context);
    return frame;
}

std::string unfinished_frame(const std::vector<std::string>& blocks, const FrameSettings& settings) {
    ZSTD_CCtx* context = make_compressor(settings);
    std::string frame;
    for (const std::string& block : blocks) compress_into(context, frame, block, ZSTD_e_flush);
    ZSTD_freeCCtx(context);
    return frame;
}

std::string hand_made_frame(uint8_t descriptor, const std::string& rest_of_header, const std::string& content,
                            uint8_t block_type) {
    std::string frame(kMagic, kMagicSize);
    frame += static_cast<char>(descriptor);
    frame += rest_of_header;
    const uint32_t last_block = 1;
    // Three-byte block header: bit 0 marks the last block, bits 1-2 hold the type, the rest the
    // size. Five raw bytes give 1 | 0 | 40 = 41, stored as 29 00 00. The size must stay below 2^21
    // to fit.
    append_le(frame, last_block | (uint32_t{block_type} << 1) | (static_cast<uint32_t>(content.size()) << 3), 3);
    return frame + content;
}

std::string skippable_frame(const std::string& payload) {
    std::string frame;
    append_le(frame, kSkippableMagic, 4);
    append_le(frame, payload.size(), 4);
    return frame + payload;
}


std::string noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string text_like(size_t size, uint32_t seed) {
    // The modulus in the loop below must match the number of words here.
    static const char* const kWords[] = {"payload ", "stream ", "window ", "frame ", "block ", "entry ",
                                         "launcher\r\n", "bundle ", "decoder ", "record "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += kWords[random() % 10];
    // The last word usually overshoots, so it is cut to give exactly `size` bytes.
    text.resize(size);
    return text;
}

uint64_t frame_window_size(const std::string& frame) {
    ZSTD_frameHeader header;
    // Nonzero covers both an error and a header that needs more bytes than given.
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0) return 0;
    return header.windowSize;
}
