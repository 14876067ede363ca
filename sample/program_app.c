/* The sample ordinary program: a plain console .exe, built as any program
 * is, with a library of its own (sample_words.dll) and a data file beside
 * it. Packed with MAIN_PROGRAM, it is started from the run folder, so it
 * finds both beside itself exactly as when installed.
 *
 *   onefile-sample-program [words...]     greets, shows its arguments, its
 *                                         folder and the caller's folder
 *   onefile-sample-program --exit-code N  ends with N (the launcher passes it on)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

__declspec(dllimport) const wchar_t* sample_greeting(void);

/* The file beside this program: the run folder is its own folder. */
static void show_data_file(void) {
    wchar_t path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (length == 0 || length >= MAX_PATH || slash == NULL) return;
    wcscpy(slash + 1, L"motto.txt");
    FILE* file = _wfopen(path, L"rb");
    char line[256] = "";
    if (file != NULL) {
        if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
        fclose(file);
    }
    printf("motto (from beside the program): %s\n", line[0] != '\0' ? line : "(missing)");
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && wcscmp(argv[1], L"--exit-code") == 0) return (int)wcstoul(argv[2], NULL, 0);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    printf("%ls\n", sample_greeting());
    printf("argument 0, as you typed it: %ls\n", argv[0]);
    for (int i = 1; i < argc; ++i) printf("argument %d: %ls\n", i, argv[i]);
    printf("current folder (yours): %ls\n", folder);
    printf("this program runs from: %ls\n", self);
    show_data_file();
    return 0;
}
