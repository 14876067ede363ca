/* The entry a launcher calls, for a program whose main() is compiled in as
 * zstd_cli_main: its arguments converted as the C runtime converts them for
 * a plain main (the ANSI code page), its output flushed before the launcher
 * takes over, its result returned whole. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int zstd_cli_main(int argc, const char** argv);

__declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    char** narrow = (char**)calloc((size_t)argc + 1, sizeof(char*));
    if (narrow == NULL) return 1;
    for (int32_t i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, NULL, 0, NULL, NULL);
        narrow[i] = (char*)malloc(size > 0 ? (size_t)size : 1);
        if (narrow[i] == NULL) return 1;
        if (size <= 0 || WideCharToMultiByte(CP_ACP, 0, argv[i], -1, narrow[i], size, NULL, NULL) <= 0) narrow[i][0] = 0;
    }
    const int result = zstd_cli_main(argc, (const char**)narrow);
    fflush(stdout);
    fflush(stderr);
    return result;
}
