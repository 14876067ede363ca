// The settings of the warm-start tests: a launcher made with warm start on.
#include "launcher/build_settings.h"

const BuildSettingsBlock g_build_settings = {{},
                                             L"Warm Company",
                                             L"1.2.3.4",
                                             L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Warm: Product.",
                                             static_cast<uint32_t>(WarmStartMode::On),
                                             0,
                                             {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
