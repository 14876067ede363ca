/* An ordinary command-line program: prints its arguments and the greeting
   file that ships beside it, and exits with the number its first argument
   gives. Built as a plain .exe and, wrapped, as the launcher's library. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The folder of the module holding this code: the .exe's, or the unpack
   folder, where the launcher put the library (the current folder is the
   caller's). */
static void program_folder(char* folder, DWORD size) {
    HMODULE self = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void*)&program_folder, &self);
    const DWORD length = GetModuleFileNameA(self, folder, size);
    char* slash = length > 0 && length < size ? strrchr(folder, '\\') : NULL;
    if (slash != NULL) {
        *slash = '\0';
    } else {
        strcpy(folder, ".");
    }
}

int main(int argc, char** argv) {
    char path[MAX_PATH + 16];
    program_folder(path, MAX_PATH);
    strcat(path, "\\greeting.txt");
    FILE* greeting = fopen(path, "rb");
    if (greeting == NULL) {
        fprintf(stderr, "hello: cannot open %s\n", path);
        return 1;
    }
    char line[256] = "";
    if (fgets(line, sizeof line, greeting) == NULL) line[0] = '\0';
    fclose(greeting);
    line[strcspn(line, "\r\n")] = '\0';
    printf("greeting=%s\n", line);
    for (int i = 0; i < argc; ++i) printf("arg%d=%s\n", i, argv[i]);
    return argc > 1 ? (int)strtoul(argv[1], NULL, 0) : 0;
}
