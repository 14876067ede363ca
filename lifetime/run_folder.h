// The run folder and its lock as one lifetime: claimed together before
// anything is written, let go together at the end (cleanup/cleanup.cpp).
#pragma once

#include <windows.h>

// Parent, with main_library_path named and nothing of the run on disk:
// makes the folders that hold unpack_dir (ordinary folders, not the run's,
// which stay), then the run's lock beside unpack_dir, made new
// (hold_run_lock: one already there ends the run with the unpack-folder
// message), then the folder itself, and holds the folder open from its
// check on (run_folder). A folder that this run makes new, or one that
// already stands at the name and is this user's own (as the owner is
// judged, elevated or not) and no link, is claimed; then run_folder_fill
// says Written, from which moment a console event removes the folder.
// Anything else at the name (another account's folder, a link, a file) ends
// the run with the unpack-folder message; a folder that cannot be made at
// all (the holding folder refuses it, or its private access list cannot be
// built) ends it as the first file's open would. Once held, the folder goes
// by the final path its handle reports (bind_run_folder); an elevated run
// that cannot learn it ends with the unpack-folder message.
// Either refusal first deletes the lock this run made, so nothing of the run
// is left.
void claim_run_folder();

// With the run folder held through `folder`: unpack_dir (and the main
// library's path in it) becomes the final path the handle reports, so that
// nothing done by path later can be redirected by a junction or link above
// the folder. False, with the paths as they were, when that path cannot be
// had or would not fit.
bool bind_run_folder(HANDLE folder);
