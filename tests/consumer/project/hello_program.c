/* The same greeting as an ordinary program, packed as it is (MAIN_PROGRAM):
   it finds greeting.txt beside itself, in the folder the launcher unpacked,
   prints its arguments as UTF-8 and exits with the number its first
   argument gives. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void print_utf8(const wchar_t* text) {
    char bytes[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL) > 0) fputs(bytes, stdout);
}

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    wcscpy(wcsrchr(path, L'\\') + 1, L"greeting.txt");
    FILE* greeting = _wfopen(path, L"rb");
    char line[256] = "";
    if (greeting != NULL) {
        if (fgets(line, sizeof line, greeting) == NULL) line[0] = '\0';
        fclose(greeting);
    }
    line[strcspn(line, "\r\n")] = '\0';
    printf("greeting=%s\n", line);
    for (int i = 0; i < argc; ++i) {
        printf("arg%d=", i);
        print_utf8(argv[i]);
        printf("\n");
    }
    return argc > 1 ? (int)wcstoul(argv[1], NULL, 0) : 0;
}
