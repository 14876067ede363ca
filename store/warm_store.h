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

#include <stddef.h>
#include <wchar.h>

#include "common/settings_block.h"

// Parent only, with the unpack folder made and checked and the decoder just
// started. True when the unpack folder now holds a hard link to every file of
// the bundle (the decoder is then still at the start of the bundle and the
// caller ends it); false when the caller is to unpack as usual, with the
// decoder at the start of the bundle.
bool fill_run_folder_from_store(WarmStartMode mode);

// In place, with the decoder just started and no run folder: checks (or
// builds) the store exactly as a warm start does and holds its lock for the
// rest of the process. True when the store can be used: main_library_path
// then names the main library in the store, `files_folder` (of `capacity`
// characters) the store's folder of files, and decoding is over. False,
// with the decoder at the start of the bundle, when the store cannot be used.
bool open_store_in_place(wchar_t* files_folder, size_t capacity);

// Parent, with the unpack folder made and checked and the decoder just
// started: when this launcher was built for warm start, fills the folder from
// the store (fill_run_folder_from_store), marks the run as filled from the
// store and ends decoding. False, with the decoder at the start of the
// bundle, when the launcher has no warm start or the store cannot be used:
// the caller then unpacks as usual.
bool fill_run_folder_from_warm_store();

// Parent, once its child runs, and only after a run that took its store's
// lock: removes the stores of this product's other bundle identities that no
// run uses any more (store/store_lock.h), a few per start.
void remove_old_store_versions();

// Where the stores of every product live; the local application-data folder
// by default. Tests point it elsewhere. False when there is none.
using StoreRootQuery = bool (*)(wchar_t* root, size_t capacity);
extern StoreRootQuery g_store_root_query;

// The one call that makes a hard link (CreateHardLinkW). Tests replace it to
// stand in for a file system without hard links.
using HardLinkCall = bool (*)(const wchar_t* link, const wchar_t* existing);
extern HardLinkCall g_create_hard_link;
