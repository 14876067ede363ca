// Overlapping runs of one warm-start launcher: every run folder holds links
// to the same store files, and a file that any run has loaded as an image
// cannot be deleted through any of its names until that run ends. A run that
// ends first must still leave nothing in %TEMP%: such names are renamed
// (which a loaded file allows) into a folder of that run's beside the store,
// "<store>.mapped-<pid>", and a start after that run's end removes them once
// nothing maps their file (store/warm_store.cpp, with the other leftovers).
#pragma once

#include <wchar.h>

// Names the folder where this run's undeletable names go; called once the
// run folder is filled with links, so the folder lies on the store's volume.
void set_mapped_names_folder(const wchar_t* folder);

// Removes a run folder filled from the store at once: what cannot be deleted
// is moved into the folder set above (with none set, it stays). Anything
// that resists the move as well stays for the caller's further attempts.
void remove_linked_run_folder(const wchar_t* run_folder);
