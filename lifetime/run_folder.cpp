#include "lifetime/run_folder.h"

#include <windows.h>

#include "base/final_path.h"
#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "launcher/state.h"
#include "lifetime/run_lock.h"
#include "unpack/directories.h"
#include "unpack/entry_records.h"
#include "unpack/extract.h"

namespace {

// The directory above the run folder and every missing one above it.
void make_holding_folders() {
    wchar_t holding[kUnpackDirCapacity];
    copy_wide_bounded(holding, g_state.unpack_dir, kUnpackDirCapacity);
    wchar_t* last = wcsrchr(holding, L'\\');
    if (last == nullptr || last == holding) return;
    *last = L'\0';
    ensure_directory_tree(holding);
}

// The message a run gets when no folder can be made at its name: the first
// file cannot be opened.
[[noreturn]] void refuse_unmakeable_folder() {
    abandon_run_lock();
    join_entry_path();
    exit_open_failed(g_state.entry_path);
}

// Whatever stands at the run folder's name is not this run's: left as it
// is, with nothing written into it.
[[noreturn]] void refuse_foreign_folder() {
    abandon_run_lock();
    exit_unpack_dir_not_owned(g_state.unpack_dir);
}

// Nothing can be bound to the folder made for this run: it goes again
// (empty, and this run's), then the run ends as for a folder that is not
// its own.
[[noreturn]] void refuse_unbound_folder(OwnedHandle& folder, bool made) {
    folder.close();
    if (made) RemoveDirectoryW(g_state.unpack_dir);
    refuse_foreign_folder();
}

}  // namespace

bool bind_run_folder(HANDLE folder) {
    static wchar_t final_form[kUnpackDirCapacity];
    copy_wide_bounded(final_form, g_state.unpack_dir, kUnpackDirCapacity);
    if (!bind_to_final_path(folder, final_form, kUnpackDirCapacity)) return false;
    return wcscmp(final_form, g_state.unpack_dir) == 0 || rename_run_folder(final_form);
}

void claim_run_folder() {
    // Without its private access list the folder would be open to whatever
    // the folder above lets others do: no run folder at all, rather.
    if (private_directory_attributes() == nullptr) refuse_unmakeable_folder();
    // The folders that hold the run folder come first, so that the lock can
    // be made beside it.
    make_holding_folders();
    // The lock before the folder: no other launcher's sweep ever finds the
    // folder without a held lock beside it.
    hold_run_lock();
    // Opened as it is (a link is not followed) and checked through that
    // handle, which is kept: a folder of this name that someone else made,
    // or a link to somewhere else, may be planted at any moment before the
    // creation, and while the handle is held the checked folder can be
    // neither renamed away nor replaced. One that stood already and passes
    // the same check could only have been made by this user, and is as safe
    // to use as one made just now.
    const bool made = create_one_directory(g_state.unpack_dir);
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) refuse_unmakeable_folder();
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    OwnedHandle folder(hold_owned_directory(g_state.unpack_dir, ownership));
    // Missing right after its creation, a link, a file, or another account's.
    if (ownership != DirectoryOwnership::Owned) refuse_foreign_folder();
    // From here on the folder goes by the path its handle reports: a
    // junction or link above it that is re-pointed later cannot redirect a
    // file, a link, the load or the removal. An elevated run that cannot
    // learn that path makes nothing in it.
    if (!bind_run_folder(folder.get()) && running_elevated()) refuse_unbound_folder(folder, made);
    g_state.run_folder_found_standing = !made;
    remember_made_directory(g_state.unpack_dir);
    g_state.run_folder = folder.release();
    // Only now does a folder of this run stand at the name: from here on a
    // console event removes it and whatever has been written into it. Set
    // earlier, an event at the wrong moment would remove a folder planted
    // at the name, which is not this run's to delete.
    g_state.run_folder_fill = RunFolderFill::Written;
}
