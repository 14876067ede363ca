// The settings of the machine-copy tests: the bundle identity names the copy.
#include "launcher/build_settings.h"

const BuildSettingsBlock g_build_settings = {{},
                                             L"Machine Company",
                                             L"1.2.3.4",
                                             L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Machine Product",
                                             0,
                                             0,
                                             {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}};
