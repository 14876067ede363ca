// What the launcher needs of the shell library, through one small table whose
// definition each flavour's image picks when it is linked:
//
//   - the windowed image imports the three shell functions
//     (shell_calls_imported.cpp, the one in the launcher's code library, so
//     every image that names no other gets it);
//   - the console image links shell_calls_late_bound.cpp in its place: it
//     splits command lines and finds the profile and local application-data
//     folders without the shell, and binds the shell's functions at run
//     time, from System32, only in a run that asks for one. A command-line
//     tool's run then never loads the shell library, nor the window and
//     drawing libraries that come with it: a console process that has loaded
//     those starts more slowly, takes a system-wide lock when it ends, and
//     hears no logoff or shutdown through its console handler.
//
// Callers call through the table and never ask which image they are in.
#pragma once

#include <windows.h>
// After windows.h.
#include <shellapi.h>

struct ShellCalls {
    // Splits a command line as CommandLineToArgvW does: one allocation that
    // lives for the process (never freed by the launcher), null when out of
    // memory. An empty line gives this executable's path alone.
    wchar_t** (*split_command_line)(const wchar_t* line, int* count);
    // The profile (CSIDL_PROFILE) or local application-data folder
    // (CSIDL_LOCAL_APPDATA) for the launcher's own use (the known-directory
    // list's first entry, the warm-start store's root), as SHGetFolderPathW
    // gives it: S_OK with the path in `folder` (MAX_PATH), or a failure.
    HRESULT (*user_folder)(int csidl, wchar_t* folder);
    // SHGetFolderPathW itself, for the template variables {HOME} and
    // {CACHE_DIR}; a failure when the shell cannot be had.
    HRESULT (*shell_folder)(int csidl, wchar_t* folder);
    // SHFileOperationW; non-zero (failed) when the shell cannot be had.
    int (*file_operation)(SHFILEOPSTRUCTW* request);
};

// Constant, filled when the image is linked: no code runs before it is usable.
extern const ShellCalls g_shell_calls;

// Console image only: the name of the shell library it binds late
// (L"shell32.dll" when null). Tests of that image name one that does not
// exist, to stand for a system without it.
extern const wchar_t* g_shell_library;
