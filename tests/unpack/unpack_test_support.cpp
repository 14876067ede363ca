#include "tests/unpack/unpack_test_support.h"

#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "payload/payload.h"

// The settings a launcher gets from its build; the tests are built without
// one, so they bring their own.
const BuildSettingsBlock g_build_settings = {{}, L"Test Company", L"9.8.7.6", L"{TEMP}\\onefile_{PID}_{TIME}"};

void start_decoding(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}
