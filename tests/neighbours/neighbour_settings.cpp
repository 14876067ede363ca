// The settings of this test program's own launcher code: the defaults, with
// a product of its own (it names the warm-start store) and a fixed identity.
#include "launcher/build_settings.h"

const BuildSettingsBlock g_build_settings = {{},
                                             L"Neighbour Co",
                                             L"1.0.0.0",
                                             L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Neighbour Probe",
                                             static_cast<uint32_t>(WarmStartMode::Off),
                                             static_cast<uint32_t>(MainEntryKind::Library),
                                             {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F},
                                             static_cast<uint32_t>(DllSearch::Restricted),
                                             0};
