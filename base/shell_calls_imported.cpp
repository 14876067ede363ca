// The windowed image's shell calls: the shell library's own functions,
// imported, so its import table names KERNEL32 and SHELL32 with exactly
// SHGetFolderPathW, CommandLineToArgvW and SHFileOperationW.
//
// This file defines g_shell_calls and nothing else: the console image links
// shell_calls_late_bound.cpp, whose definition the linker then takes, and
// this member of the code library is never pulled in (nothing else in it
// could pull it).
#include <shlobj.h>

#include "base/shell_calls.h"

namespace {

// Wrappers of our own, so the table holds plain addresses that the linker
// fills in (the launcher runs no initialisers before its entry).
wchar_t** split_through_shell(const wchar_t* line, int* count) { return CommandLineToArgvW(line, count); }

HRESULT folder_through_shell(int csidl, wchar_t* folder) {
    return SHGetFolderPathW(nullptr,             // no owner window
                            csidl,               // which folder
                            nullptr,             // the current user
                            SHGFP_TYPE_CURRENT,  // where it is now
                            folder);             // MAX_PATH buffer
}

int remove_through_shell(SHFILEOPSTRUCTW* request) { return SHFileOperationW(request); }

}  // namespace

extern const ShellCalls g_shell_calls = {split_through_shell, folder_through_shell, folder_through_shell,
                                         remove_through_shell};
