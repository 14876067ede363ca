#include "tests/unpack/unpack_test_support.h"

#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "payload/payload.h"

// The settings a launcher gets from its build; the tests are built without
// one, so they bring their own.
const wchar_t kUnpackDirTemplate[] = L"{TEMP}\\onefile_{PID}_{TIME}";
const wchar_t kCompanyName[] = L"Test Company";
const wchar_t kProductVersion[] = L"9.8.7.6";

void start_decoding(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}
