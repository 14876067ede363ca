// Small file-system helpers for the Windows-side tests: fresh folders under
// %TEMP%, files with given contents, and a removal that is independent of
// the code under test (so a test cleans up even when that code is broken).
#pragma once

#include <windows.h>

#include <string>

// %TEMP% without its trailing backslash.
std::wstring temp_folder();

// Makes a new empty folder "<parent>\<stem>_<pid>_<n>" and returns its path.
std::wstring make_fresh_folder(const std::wstring& parent, const std::wstring& stem);

// Writes `bytes` to `path`, making the folders above it; true on success.
// Paths longer than MAX_PATH are fine.
bool write_file(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL);

bool exists(const std::wstring& path);
bool is_directory(const std::wstring& path);

// Deletes a tree for the tests' own tidying: never enters links, clears
// read-only attributes. Independent of the launcher's own removal code.
void delete_tree_for_tests(const std::wstring& path);

// The "\\?\" form of a full drive path.
std::wstring long_form(const std::wstring& path);
