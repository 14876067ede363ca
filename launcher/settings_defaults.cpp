// The build settings block of the launcher image, with the default values.
// The packing tool overwrites them in each launcher it makes; the marker lets
// it find the block.
#include "launcher/build_settings.h"

#define ONEFILE_WIDE_(text) L##text
#define ONEFILE_WIDE(text) ONEFILE_WIDE_(text)

extern const BuildSettingsBlock g_build_settings = {
    {kSettingsMarker[0], kSettingsMarker[1], kSettingsMarker[2], kSettingsMarker[3], kSettingsMarker[4],
     kSettingsMarker[5], kSettingsMarker[6], kSettingsMarker[7], kSettingsMarker[8], kSettingsMarker[9],
     kSettingsMarker[10], kSettingsMarker[11], kSettingsMarker[12], kSettingsMarker[13], kSettingsMarker[14],
     kSettingsMarker[15]},
    ONEFILE_WIDE(ONEFILE_DEFAULT_COMPANY_NAME),
    ONEFILE_WIDE(ONEFILE_DEFAULT_PRODUCT_VERSION),
    ONEFILE_WIDE(ONEFILE_DEFAULT_UNPACK_TEMPLATE),
    ONEFILE_WIDE(ONEFILE_DEFAULT_PRODUCT_NAME),
    static_cast<uint32_t>(WarmStartMode::Off),
    static_cast<uint32_t>(MainEntryKind::Library),
    {},
    static_cast<uint32_t>(DllSearch::Restricted),
    0,
};
