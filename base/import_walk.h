// Which library a module needs that nobody can give it: a walk over the
// import tables of a module and of the libraries it imports from its own
// folders, in the order the loader meets them.
//
// Only for reporting after a load or a start has failed: it reads files and
// asks the system about every name it meets, which a successful launch
// should never pay for.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Walks the imports of the module at `module` (a full path): each imported
// name is looked for as a file in `folders` (full paths, tried in order),
// where a found library's own imports are walked in turn, depth first, each
// name once; a name not found there is asked of the system (its standard
// search, the file loaded as data only). Names of the system's API sets
// (api-ms-..., ext-ms-...) count as the system's. Writes the first name that
// is neither, as the import table spells it, into `name` (`capacity` bytes,
// terminator included) and returns true. False when every name is found, or
// when the files cannot be read as images.
bool find_missing_import(const wchar_t* module, const wchar_t* const* folders, size_t folder_count, char* name,
                         size_t capacity);
