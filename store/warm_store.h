// Warm start: a per-user store of the bundle's unpacked files, kept between
// runs, from which each run's own unpack folder is filled with hard links
// instead of decoding the bundle again. Each run still has a folder of its
// own, made and removed as without a store; what an application writes there
// stays in that folder. Any trouble with the store (it cannot be made, it is
// a link or another account's, the disk fills, the volume has no hard links)
// makes the run unpack as usual, without a message.
//
// Layout, below the local application-data folder:
//   onefile\warm-start\<company>\<product>\<bundle identity>\manifest.bin
//                                                          \files\<the bundle's files>
// The identity is the bundle's hash, stamped by the packing tool; a store is
// complete once its folder has its final name (it is written under a
// temporary name beside it and renamed into place, manifest last). Beside
// each store lies its lock, "<bundle identity>.lock", held by every run that
// uses the store (store/store_lock.h).
#pragma once

#include <windows.h>

#include <stddef.h>
#include <wchar.h>

#include "common/settings_block.h"
#include "launcher/run_plan.h"
#include "launcher/state.h"

// Parent only, with the run folder claimed and the decoder just started:
// checks (or builds) the store as `mode` asks and fills the run folder with a
// hard link to every file of the bundle. Linked, with decoding over, when it
// did; None, with nothing left in the folder and the decoder at the start of
// the bundle, when the store cannot be used: the caller then unpacks as
// usual.
RunFolderFill fill_run_folder_from_store(WarmStartMode mode);

// In place, with the decoder just started and no run folder: checks (or
// builds) the store as `mode` asks, exactly as a warm start does, and holds
// its lock for the rest of the process. True when the store can be used:
// `entry` then names the main entry in the store and the store's folder of
// files (texts the store keeps for the rest of the process), and decoding is
// over. False, with the decoder at the start of the bundle, when the store
// cannot be used.
bool open_store_in_place(WarmStartMode mode, ApplicationEntry& entry);

// Parent, once its child runs, and only after a run that took its store's
// lock: removes the stores of this product's other bundle identities that no
// run uses any more (store/store_lock.h), a few per start.
void remove_old_store_versions();

// Where the stores of every product live; the local application-data folder
// when null (as the loader leaves it, and as the seam below). Tests point it
// elsewhere. False when there is none.
using StoreRootQuery = bool (*)(wchar_t* root, size_t capacity);
extern StoreRootQuery g_store_root_query;

// The one call that makes a hard link (CreateHardLinkW when null). Tests
// replace it to stand in for a file system without hard links.
using HardLinkCall = bool (*)(const wchar_t* link, const wchar_t* existing);
extern HardLinkCall g_create_hard_link;

// The one call that gives a folder of a new store its sealed list
// (seal_folder in base/private_dir.h when null). Tests replace it to see
// which folders are sealed, and when.
using FolderSealCall = bool (*)(HANDLE folder);
extern FolderSealCall g_seal_store_folder;
