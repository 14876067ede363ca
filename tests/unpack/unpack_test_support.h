// Shared by the unpacking tests: the decoder set up over a bundle in memory.
// (Bundles and folders come from tests/support/.)
#pragma once

#include <string>

#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"

// Points the payload fields at `bundle` (which must outlive the decoding),
// checks its header and sets up the decoder.
void start_decoding(const std::string& bundle);
