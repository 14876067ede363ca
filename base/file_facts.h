// Small questions and openings about files by name that several rooms ask
// the same way: is anything there, list a folder, open a lock file.
#pragma once

#include <windows.h>

// True when no file, folder or link stands at `path` (or it cannot be seen).
bool nothing_at(const wchar_t* path);

// The first entry of a folder listing for `mask` (names and attributes, no
// short names, fetched in large batches), as FindFirstFileExW returns it:
// INVALID_HANDLE_VALUE when there is none or the folder cannot be listed.
HANDLE find_first_entry(const wchar_t* mask, WIN32_FIND_DATAW& found);

// Opens a lock file (a link in its place as the link) with the access and
// sharing that say what the opener holds or claims; null when it cannot.
HANDLE open_lock_file(const wchar_t* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
                      DWORD disposition);
