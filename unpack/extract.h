// Makes the parent's run folder and walks the bundle's entry records.
#pragma once

#include "launcher/state.h"

// Parent: makes unpack_dir and checks that it is this user's own folder and
// not a link, before anything is written into it; ends the run with the
// unpack-folder message otherwise.
void make_run_folder();

// Walks the bundle's entry records. Parent: writes every entry under
// unpack_dir (made by make_run_folder), then ends decoding. Child: stops as
// soon as main_library_path holds the first entry's path.
void unpack_entries(RunMode mode);
