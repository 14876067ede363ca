#include "store/mapped_names.h"

#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "store/store_lock.h"

namespace {

// Written by the main thread before the child starts, read by whichever
// thread removes the run folder.
wchar_t g_mapped_names_folder[kStorePathCapacity];

}  // namespace

void set_mapped_names_folder(const wchar_t* folder) {
    copy_wide_bounded(g_mapped_names_folder, folder, kStorePathCapacity);
}

void remove_linked_run_folder(const wchar_t* run_folder) {
    if (g_mapped_names_folder[0] == L'\0') {
        remove_tree_without_following_links(run_folder);
    } else {
        remove_tree_moving_aside(run_folder, g_mapped_names_folder);
    }
}
