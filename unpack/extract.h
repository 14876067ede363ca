// Names the application's main entry and fills the run folder with the
// bundle's files; the folder itself is claimed by lifetime/run_folder.h.
#pragma once

#include "launcher/state.h"

// Parent, with the decoder just started and nothing of the run on disk:
// reads the first record ahead, so that a bundle damaged at its start ends
// the run before anything exists, and sets main_library_path to the first
// entry's path in unpack_dir (left empty for a bundle without entries). A
// path that does not fit main_library_path's 1024 code units aborts, before
// any lock, folder or file is made.
void name_first_entry();

// Parent, with the run folder claimed: writes every entry under unpack_dir
// and ends decoding. Returns what it did (Written), for the clean-up's
// record. A file that cannot be opened or written ends the run with its
// message, leaving what was written.
RunFolderFill write_run_folder();

// Child: reads only the first record's name and sets main_library_path to
// its path in the folder the parent filled (left empty for a bundle without
// entries, with decoding ended). The decoder stays where the name ended.
void find_main_library();

// Once the run folder is held and its final path known: the folder goes by
// `path` from now on, and main_library_path (when named) moves with it.
// False, with neither changed, when either would not fit.
bool rename_run_folder(const wchar_t* path);
