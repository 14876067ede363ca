/*
 * Writes and checks the fixed prefix that opens a machine copy's manifest, and spells the identity
 * it carries as a folder name.
 */
#include "common/machine_manifest.h"

namespace {

constexpr uint8_t kMagic[8] = {'Q', 'V', 'M', 'A', 'C', 'H', '0', '1'};

}  // namespace

void machine_manifest_header(uint64_t identity, uint8_t header[kMachineManifestHeaderSize]) {
    for (size_t i = 0; i < 8; ++i) header[i] = kMagic[i];
    for (size_t i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(identity >> (8 * i));
}

bool machine_manifest_identity(const uint8_t* bytes, size_t size, uint64_t& identity) {
    if (size < kMachineManifestHeaderSize) return false;
    for (size_t i = 0; i < 8; ++i) {
        if (bytes[i] != kMagic[i]) return false;
    }
    identity = 0;
    for (size_t i = 8; i-- > 0;) identity = (identity << 8) | bytes[8 + i];
    return true;
}

void identity_folder_name(uint64_t identity, char name[17]) {
    // The highest four bits come first, shifted by 60, and the lowest last, so 0x2A gives fourteen
    // zeros and then "2a".
    for (int i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(identity >> (60 - 4 * i)) & 0xF];
    name[16] = '\0';
}
