/* The whole wrapper that turns a C program with a `main` into the library a
   onefile launcher loads. Compile it into the program's DLL with the
   program's own sources, and rename `main` on that DLL target only:

       add_library(my_app SHARED my_app.c ${ONEFILE_RUN_CODE_SOURCE})
       target_compile_definitions(my_app PRIVATE main=program_main)

   A plain .exe built from the same my_app.c keeps its `main` (a rename on
   the source file itself would reach the .exe too, which then has no entry).

   The launcher passes the arguments as UTF-16. The program gets them in the
   ANSI code page, as the C runtime hands them to the plain .exe, and as
   fopen and the other narrow file functions read names. With the launcher's
   UTF-8 code page (CODE_PAGE UTF-8, `onefile-pack --code-page utf-8`) that
   code page is UTF-8 and every name arrives whole; without it a character
   outside the ANSI code page becomes '?' and such a file cannot be opened. */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int program_main(int argc, char** argv);

/* One argument in the ANSI code page, or NULL when memory runs out. */
static char* ansi_argument(const wchar_t* argument) {
    const int size = WideCharToMultiByte(CP_ACP, 0, argument, -1, NULL, 0, NULL, NULL);
    char* converted = malloc(size > 0 ? (size_t)size : 1);
    if (converted == NULL) return NULL;
    converted[0] = '\0';
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, argument, -1, converted, size, NULL, NULL);
    return converted;
}

__declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    /* argv[argc] is NULL, as a main expects. */
    char** arguments = calloc((size_t)argc + 1, sizeof(char*));
    if (arguments == NULL) return 1;
    for (int32_t i = 0; i < argc; ++i) {
        arguments[i] = ansi_argument(argv[i]);
        if (arguments[i] == NULL) return 1;
    }

    const int code = program_main(argc, arguments);
    /* The launcher's child ends right after run_code returns; what the
       program printed must reach the caller first. */
    fflush(stdout);
    fflush(stderr);
    for (int32_t i = 0; i < argc; ++i) free(arguments[i]);
    free(arguments);
    return code;
}
