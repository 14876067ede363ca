// The settings a launcher gets from its build; the unit tests are built
// without one, so those that read them link this block (ONEFILE_TEST_SETTINGS
// in tests/CMakeLists.txt) and expect its names.
#include "launcher/build_settings.h"

const BuildSettingsBlock g_build_settings = {{}, L"Test Company", L"9.8.7.6", L"{TEMP}\\onefile_{PID}_{TIME}"};
