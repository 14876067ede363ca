// Makes the parent's run folder and walks the bundle's entry records.
#pragma once

#include "launcher/state.h"

// Parent, with the decoder just started: reads the first record ahead, so
// that a bundle damaged at its start ends the run before anything exists on
// disk, and makes the folders that hold unpack_dir (not unpack_dir itself).
void prepare_run_folder();

// Parent, once its lock is held: makes unpack_dir, new, and holds it open
// from its check on (run_folder). A folder that already stands at the name,
// one that is missing right after its creation, or one that is a link or
// not this user's own ends the run with the unpack-folder message; a
// creation the holding folder refuses ends it as the first file's open.
void make_run_folder();

// Walks the bundle's entry records. Parent: writes every entry under
// unpack_dir (made by make_run_folder), then ends decoding. Child: stops as
// soon as main_library_path holds the first entry's path.
void unpack_entries(RunMode mode);
