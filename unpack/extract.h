// Walks the bundle's entry records. Parent: writes every entry under
// unpack_dir, then ends decoding. Child: stops as soon as main_library_path
// holds the first entry's path.
#pragma once

#include "launcher/state.h"

void unpack_entries(RunMode mode);
