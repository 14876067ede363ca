// In place: the launcher's own process becomes the packaged application,
// loaded straight from the warm-start store (child/library_entry.h), with no
// run folder and no second process.
#pragma once

#include <wchar.h>

// Publishes QAVRIN_ONEFILE_DIRECTORY and QAVRIN_ORIGINAL_ARGV0 as a child's
// parent does (no parent marker, so a copy the application starts is a fresh
// launch), removes QAVRIN_ONEFILE_START, and replaces argument 0 with this
// executable's path as a child's command line does.
void hand_over_in_place(wchar_t** argv);
