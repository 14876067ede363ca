/* The wrapper that turns the program into the library the launcher loads:
   its wide arguments become UTF-8 for a main that wants bytes, and the
   program learns where its files are (the folder of this library, which is
   the unpack folder; the current folder is the caller's). */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int hello_main(int argc, char** argv);

__declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    char** arguments = calloc((size_t)argc + 1, sizeof(char*));
    for (int32_t i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
        arguments[i] = malloc((size_t)size);
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arguments[i], size, NULL, NULL);
    }

    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void*)&run_code, &self);
    static wchar_t folder[32768];
    const DWORD length = GetModuleFileNameW(self, folder, 32768);
    if (length == 0 || length >= 32768) return 1;
    *wcsrchr(folder, L'\\') = L'\0';
    /* Through the C runtime, so that the program's getenv sees it. */
    _wputenv_s(L"HELLO_HOME", folder);

    const int code = hello_main(argc, arguments);
    fflush(stdout);
    return code;
}
