// The settings of the progress tests' launchers: a product name outside
// ASCII, which the window and the console line show.
#include "launcher/build_settings.h"

const BuildSettingsBlock g_build_settings = {{},
                                             L"Progress Co",
                                             L"1.0.0.0",
                                             L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Progress Test \u00c5",
                                             static_cast<uint32_t>(WarmStartMode::Off),
                                             static_cast<uint32_t>(MainEntryKind::Library),
                                             {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
                                             static_cast<uint32_t>(DllSearch::Restricted),
                                             static_cast<uint32_t>(ProgressFeedback::Shown)};
