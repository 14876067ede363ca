// Directory creation for the files being unpacked, top-down, with a list of
// directories known to exist (seeded with the expanded "{HOME}") so that the
// many files of one directory cost one system call for it.
#pragma once

#include <wchar.h>

// True when the directory exists afterwards (ERROR_ALREADY_EXISTS counts) or
// is a bare drive "X:". False when CreateDirectoryW refuses it. Inside the
// run folder (below unpack_dir) a directory that already exists and that
// this run did not make ends the run with the unpack-folder message, unless
// the run folder stood before the run and the directory is this user's own
// and no link.
bool ensure_directory(const wchar_t* path);

// Adds `path`, a directory the caller has just made itself, to the list of
// directories known to exist.
void remember_made_directory(const wchar_t* path);

// Makes every missing directory above the file `file_path`. True when the
// file's directory exists afterwards. Aborts on a null or over-long path.
bool ensure_containing_directories(const wchar_t* file_path);

// Makes `directory` and every missing directory above it. True when it
// exists afterwards. Aborts on a null or over-long path.
bool ensure_directory_tree(const wchar_t* directory);

// The one call that creates a directory: CreateDirectoryW, with an access
// list for the current user alone on the unpack directory and the default
// security elsewhere (inside, it is inherited from the unpack directory).
// Tests replace it to watch the order of the calls; a replacement leaves its
// error code in GetLastError as the system call does. Null (as the loader
// leaves it) stands for the system's call: the image keeps no page of
// initialised data for its seams.
using CreateDirectoryCall = bool (*)(const wchar_t* path);
extern CreateDirectoryCall g_create_directory;

// Makes the one directory `path` through g_create_directory. True when it
// was made; false with the reason in GetLastError (ERROR_ALREADY_EXISTS for
// anything already at the name).
bool create_one_directory(const wchar_t* path);
