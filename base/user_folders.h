// The user's profile folder and local application-data folder, found the way
// the shell finds them but without the shell library, which brings the
// window and drawing libraries into the process: from the machine's profile
// list and the per-user shell-folder settings in the registry (ADVAPI32,
// loaded from System32 alone).
#pragma once

#include <windows.h>
// After windows.h: the CSIDL numbers.
#include <shlobj.h>

// The folder `csidl` (CSIDL_PROFILE or CSIDL_LOCAL_APPDATA) into `folder`,
// MAX_PATH wide characters as SHGetFolderPathW gives it: S_OK, or E_FAIL
// (output not to be used) when the system gives none or it does not fit.
// Any other folder: E_INVALIDARG.
//
// The profile is the one the machine's profile list names for the user's
// SID (what the system's profile lookup reads), not the USERPROFILE
// variable (which a caller may set to anything). The local application-data
// folder is the per-user setting "Local AppData" under the shell's "User
// Shell Folders" key with %USERPROFILE% taken from that profile and any other
// variable from the environment; without the setting, the profile's
// AppData\Local.
HRESULT user_folder_without_shell(int csidl, wchar_t* folder);
