// The console image's shell calls: command lines split and the user's folders
// found without the shell (common/command_line_split.h, base/user_folders.h);
// the shell's own two functions bound from System32 in the run that first
// calls one. Linked into the console image in place of
// shell_calls_imported.cpp, so that image imports KERNEL32 alone.
#include <shlobj.h>

#include "base/late_bound.h"
#include "base/shell_calls.h"
#include "base/split_arguments.h"
#include "base/user_folders.h"

// The shell library's name; a test names one that is not there, to stand
// for a system without it.
const wchar_t* g_shell_library;

namespace {

const wchar_t* shell_library() { return g_shell_library != nullptr ? g_shell_library : L"shell32.dll"; }

// What SHFileOperationW returns for a request it could not carry out at all.
constexpr int kRemovalNotRequested = ERROR_MOD_NOT_FOUND;

HRESULT folder_through_late_shell(int csidl, wchar_t* folder) {
    decltype(&SHGetFolderPathW) get_folder_path = nullptr;
    if (!look_up_system_function(shell_library(), "SHGetFolderPathW", &get_folder_path)) return E_FAIL;
    return get_folder_path(nullptr,             // no owner window
                           csidl,               // which folder
                           nullptr,             // the current user
                           SHGFP_TYPE_CURRENT,  // where it is now
                           folder);             // MAX_PATH buffer
}

int remove_through_late_shell(SHFILEOPSTRUCTW* request) {
    decltype(&SHFileOperationW) file_operation = nullptr;
    if (!look_up_system_function(shell_library(), "SHFileOperationW", &file_operation)) return kRemovalNotRequested;
    return file_operation(request);
}

}  // namespace

extern const ShellCalls g_shell_calls = {split_arguments_without_shell, user_folder_without_shell,
                                         folder_through_late_shell, remove_through_late_shell};
