// A main library that cannot be loaded: it imports program_helper.dll,
// which is left out of its folder.
#include <stdint.h>
#include <wchar.h>
extern "C" __declspec(dllimport) int helper_value();
extern "C" __declspec(dllexport) int32_t run_code(int32_t, wchar_t**) { return helper_value(); }
