// The sample application's main library. The launcher's child loads it from
// the unpack folder and calls run_code with the caller's arguments.
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    printf("sample application: %d argument(s)\n", static_cast<int>(argc));
    for (int32_t i = 0; i < argc; ++i) printf("  argv[%d] = %ls\n", static_cast<int>(i), argv[i]);
    fflush(stdout);
    return 0;
}
