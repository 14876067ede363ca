// The platform-free part of PayloadStream: the signature check and the
// exact-length reads through the streaming decoder. The resource lookup is in
// resource.cpp.
#include <stdlib.h>
#include <string.h>

#include "common/bundle_format.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/state.h"
#include "payload/payload.h"

namespace {

// The stream has stopped at a Cancel: nothing more is decoded.
void deliver_nothing(uint8_t* destination, uint64_t count) {
    g_state.progress.stopped = true;
    memset(destination, 0, count);
}

}  // namespace

DecodeCall g_decode_call;

void payload_check_header() {
    const uint8_t* bytes = g_state.payload_cursor;
    if (bytes == nullptr || g_state.payload_size < kBundleSignatureSize) exit_with_message(kHeaderMessage);
    g_state.payload_cursor += kBundleSignatureSize;
    if (bytes[0] != kBundleSignature[0] || bytes[1] != kBundleSignature[1] || bytes[2] != kBundleSignature[2]) {
        exit_with_message(kHeaderMessage);
    }
}

void payload_begin_decoding() {
    g_state.output_window.dst = malloc(kOutputWindowSize);
    if (g_state.output_window.dst == nullptr) exit_with_message(kMemoryMessage);
    // Library defaults: window limit 2^27 + 1, checksum verified when present,
    // no dictionary, skippable frames passed over.
    g_state.decoder = ZSTD_createDCtx();
    if (g_state.decoder == nullptr) exit_with_message(kMemoryMessage);
    g_state.input_window.src = g_state.payload_cursor;
    g_state.input_window.size = g_state.payload_size - kBundleSignatureSize;
    g_state.input_window.pos = 0;
    g_state.output_window.size = 0;
    g_state.output_window.pos = 0;
    g_state.last_decode_filled_window = false;
    // A fresh decoding starts from nothing; a Cancel and its stop stay.
    g_state.progress.compressed_read = 0;
    g_state.progress.compressed_total = g_state.input_window.size;
    // A record read ahead belongs to the decoding that read it.
    g_state.entry_read_ahead = 0;
}

void payload_read(void* destination, uint64_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    ZSTD_outBuffer& window = g_state.output_window;
    if (g_state.progress.stopped) return deliver_nothing(out, count);
    while (count > 0) {
        const uint64_t available = window.size - window.pos;
        if (available > 0) {
            const uint64_t take = count < available ? count : available;
            memcpy(out, static_cast<const uint8_t*>(window.dst) + window.pos, take);
            window.pos += take;
            out += take;
            count -= take;
            continue;
        }
        // The window is empty. A decode call that filled it may have left
        // decoded bytes inside the decoder even with all input consumed.
        const bool input_left = g_state.input_window.pos < g_state.input_window.size;
        if (!input_left && !g_state.last_decode_filled_window) exit_with_message(kDecodeMessage);
        // Read once per block: a Cancel stops the unpack within one block.
        if (g_state.progress.course == static_cast<int32_t>(RunCourse::Cancelled)) return deliver_nothing(out, count);
        window.pos = 0;
        window.size = kOutputWindowSize;
        const size_t result = (g_decode_call != nullptr ? g_decode_call : ZSTD_decompressStream)(
            g_state.decoder, &window, &g_state.input_window);
        if (ZSTD_isError(result)) exit_with_message(kDecodeMessage);
        g_state.last_decode_filled_window = window.pos == kOutputWindowSize;
        window.size = window.pos;  // bytes produced, possibly none
        window.pos = 0;
        g_state.progress.compressed_read = g_state.input_window.pos;
        if (g_state.progress.after_block != nullptr) g_state.progress.after_block();
    }
}

bool payload_stopped() {
    return g_state.progress.stopped;
}

void payload_end_decoding() {
    ZSTD_freeDCtx(g_state.decoder);
    g_state.decoder = nullptr;
    free(g_state.output_window.dst);
    g_state.output_window = {nullptr, 0, 0};
}
