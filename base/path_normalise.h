// Canonical forms of a path, so that two spellings of one file compare equal
// code unit by code unit. Both operations work in place and abort (no
// message) on every failure their contracts name.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Replaces the path by the final path of the file it names, without the
// "\\?\" prefix for drive-letter paths and with "\\?\UNC\" turned into two
// backslashes. Aborts when the file cannot be opened (missing, refused, a
// directory) or the final path does not fit in `capacity`.
void resolve_final_path(wchar_t* path, uint32_t capacity);

// Replaces the directory part by its short (8.3) form and keeps the last
// component as given. Unchanged when the system has no short form. Aborts
// when the result does not fit.
void shorten_directory_part(wchar_t* path, uint64_t capacity);
