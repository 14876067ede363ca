// The path an open file or folder is reached at now, whatever links or
// junctions the name it was opened by went through: once a run holds a
// folder, every later use goes by that path, so that re-pointing a junction
// above the folder cannot redirect a load, a link or a removal.
#pragma once

#include <windows.h>

#include <stdint.h>

// GetFinalPathNameByHandleW, looked up at run time (the launcher starts on a
// system without it); null where it is missing.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE object, LPWSTR path, DWORD capacity, DWORD flags);
FinalPathFunction final_path_function();

// Brings a final path back to the form the system's calls take: "\\?\"
// taken off a drive-letter path, "\\?\UNC\" turned into the two backslashes
// of a network path; any other path (a volume path, say) keeps its prefix.
void drop_long_path_prefix(wchar_t* path);

// The final path of `object` in the form the system's calls take: "C:\..."
// or "\\server\share\...", or with its "\\?\" prefix kept when `long_form`
// asks for it. False when the system cannot say (the call is missing or
// refused) or the path does not fit in `capacity` units with its terminator.
bool final_path_of(HANDLE object, wchar_t* path, uint32_t capacity, bool long_form = false);

// Two spellings of one path, compared as the file system compares names
// (ordinal, ignoring case).
bool same_path(const wchar_t* left, const wchar_t* right);

// Rewrites `path`, by which `held` was opened, as the final path of `held`,
// unless the two already name the same place; a path given with "\\?\"
// keeps that form. False, with `path` as it was, when the final path cannot
// be had.
bool bind_to_final_path(HANDLE held, wchar_t* path, uint32_t capacity);
