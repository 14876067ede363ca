/*
 * Feeds the decoder from a caller's string through the shared g_state, without copying it.
 */
#include "tests/unpack/unpack_test_support.h"

#include "launcher/state.h"
#include "payload/payload.h"

void start_decoding(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    // Counts zero bytes inside the bundle too.
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}
