// Locating the bundle: resource RT_RCDATA 27 of this executable, read in place
// where the system maps it.
#include <windows.h>

#include "common/bundle_format.h"
#include "launcher/state.h"
#include "payload/payload.h"

void payload_open() {
    // Any failure leaves payload_cursor null, which payload_check_header
    // reports as a missing header.
    HRSRC found = FindResourceA(nullptr,                             // this executable
                                MAKEINTRESOURCEA(kBundleResourceId),  // 27
                                MAKEINTRESOURCEA(kBundleResourceType));  // RT_RCDATA
    if (found == nullptr) return;
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (loaded == nullptr) return;
    const void* locked = LockResource(loaded);
    if (locked == nullptr) return;
    g_state.payload_cursor = static_cast<const uint8_t*>(locked);
    g_state.payload_size = SizeofResource(nullptr, found);
}
