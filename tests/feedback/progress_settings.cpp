// The settings of the progress tests' launchers: a product name outside
// ASCII, which the window and the console line show. With the marker, so
// that a test (or the packing tool) can find the block in a copy and change
// it.
#include "launcher/build_settings.h"

extern const BuildSettingsBlock g_build_settings = {{kSettingsMarker[0], kSettingsMarker[1], kSettingsMarker[2],
                                                     kSettingsMarker[3], kSettingsMarker[4], kSettingsMarker[5],
                                                     kSettingsMarker[6], kSettingsMarker[7], kSettingsMarker[8],
                                                     kSettingsMarker[9], kSettingsMarker[10], kSettingsMarker[11],
                                                     kSettingsMarker[12], kSettingsMarker[13], kSettingsMarker[14],
                                                     kSettingsMarker[15]},
                                             L"Progress Co",
                                             L"1.0.0.0",
                                             L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Progress Test \u00c5",
                                             static_cast<uint32_t>(WarmStartMode::Off),
                                             static_cast<uint32_t>(MainEntryKind::Library),
                                             {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
                                             static_cast<uint32_t>(DllSearch::Restricted),
                                             static_cast<uint32_t>(ProgressFeedback::Shown)};
