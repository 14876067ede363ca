// The run folder and its lock as one lifetime: claimed together before
// anything is written, let go together at the end (cleanup/cleanup.cpp).
#pragma once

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
// all (the holding folder refuses it) ends it as the first file's open would.
// Either refusal first deletes the lock this run made, so nothing of the run
// is left.
void claim_run_folder();
