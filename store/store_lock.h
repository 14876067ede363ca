// Which stores are in use, and the removal of those of a product's other
// bundle versions once none of their runs is left.
//
// Every run that uses (verifies, links from) or builds a store holds its
// lock, the file "<store>.lock" beside the store's folder, for its whole run:
// open for reading with read and write sharing, so any number of runs hold
// it at once, but without delete sharing. The system closes the handle when
// the process ends, whatever way it ends. A remover claims the lock with
// delete access and no sharing at all: that succeeds only while no run holds
// it, and while the claim stands no run can take the lock, so no run ever
// verifies or links against a store being removed (one that cannot take it
// unpacks as usual). Removing a store never takes files from a running
// application: its run folder holds hard links of its own.
#pragma once

#include <windows.h>

#include <stddef.h>

// The longest path of the warm-start store's own (its product folder, the
// store, the names beside it) in wide characters, terminator included: one
// that does not fit only means the run goes without the store.
constexpr size_t kStorePathCapacity = 4096;

constexpr wchar_t kStoreLockSuffix[] = L".lock";
// A store on its way out: renamed to "<store>.stale-<pid>" before it is
// removed, so its name is free at once and whatever of it resists waits
// under a name that later starts clear away.
constexpr wchar_t kStaleStoreMark[] = L".stale-";

// Frees the name of a store that is not to be used: a folder is renamed to
// `aside` and removed from there, a link in its place is removed as the
// link it is, never entered, its target untouched. True when nothing stands
// at `store` afterwards.
bool clear_store_name(const wchar_t* store, const wchar_t* aside);

// Opens (creating it when missing) the lock of the store at `store` as a
// run that uses it holds it: not inherited by the child. Null when it cannot
// be opened, above all while a remover has claimed it.
HANDLE hold_store_lock(const wchar_t* store);

// Looks in `product_folder` for the stores of other bundle identities than
// `own_name` (folders, or links in their place, named by exactly 16
// lower-case hex digits and owned by the current user; a lock file whose
// store is gone counts too) and removes each whose lock it can claim: the
// store is renamed aside (".stale-<pid>", which later starts clear away when
// anything of it resists) and removed without following links, then the lock
// is deleted. A store whose lock a run holds is left for a later start. A
// store without a lock file is claimed as well: no run uses a store without
// holding its lock. Bounded: at most kMostOldStoresPerStart claimed stores,
// kMostOldStoreNames matching names looked at, and no new removal begun
// after kOldStoreBudgetMilliseconds. Failures are silent.
constexpr int kMostOldStoresPerStart = 4;
constexpr int kMostOldStoreNames = 64;
constexpr unsigned kOldStoreBudgetMilliseconds = 50;
void remove_old_stores(const wchar_t* product_folder, const wchar_t* own_name);
