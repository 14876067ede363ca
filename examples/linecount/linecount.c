/* An ordinary command-line program: prints the number of lines of each file
   named on its command line, or of the sample text that ships beside it when
   none is named. Exits with the number of files it could not open. Built
   twice from this one file: as linecount.exe, and as the library a onefile
   launcher loads (see CMakeLists.txt). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "textstats.h"

/* The folder of the module holding this code: the .exe's folder, or, packed,
   the folder the launcher unpacked the library into (the current folder is
   the caller's). */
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

static int count(const char* path, const char* shown) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "linecount: cannot open %s\n", shown);
        return 1;
    }
    printf("%s: %ld lines\n", shown, count_lines(file));
    fclose(file);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        char path[MAX_PATH + 16];
        program_folder(path, MAX_PATH);
        strcat(path, "\\sample.txt");
        return count(path, "sample.txt");
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) failures += count(argv[i], argv[i]);
    return failures;
}
