#include "store/warm_store.h"

#include <shlobj.h>
#include <stdlib.h>
#include <windows.h>

#include "base/final_path.h"
#include "base/handle_tree_removal.h"
#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/shell_calls.h"
#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "common/content_hash.h"
#include "common/decimal_text.h"
#include "common/store_manifest.h"
#include "diag/diag.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "store/mapped_names.h"
#include "store/store_lock.h"
#include "unpack/directories.h"
#include "unpack/entry_records.h"

namespace {

constexpr wchar_t kStoreBelowAppData[] = L"\\onefile\\warm-start";
constexpr wchar_t kManifestName[] = L"\\manifest.bin";
constexpr wchar_t kFilesName[] = L"\\files";
constexpr wchar_t kPartialMark[] = L".partial-";
constexpr wchar_t kElevatedRootMark[] = L"-elevated";

// Where a run that ends puts the names of its run folder that it cannot
// delete because another run has their file loaded: "<store>.mapped-<pid>".
// A start after that run's end removes them once nothing maps them.
constexpr wchar_t kMappedMark[] = L".mapped-";
// A manifest is a few dozen bytes per file; anything near this is not ours.
constexpr DWORD kLargestManifest = 64u << 20;

bool default_store_root(wchar_t* root, size_t capacity) {
    wchar_t folder[MAX_PATH];
    if (g_shell_calls.user_folder(CSIDL_LOCAL_APPDATA, folder) != S_OK) return false;
    const size_t length = wcslen(folder), more = wcslen(kStoreBelowAppData);
    if (length + more + 1 > capacity) return false;
    for (size_t i = 0; i < length; ++i) root[i] = folder[i];
    for (size_t i = 0; i <= more; ++i) root[length + i] = kStoreBelowAppData[i];
    return true;
}

// Where `mark` starts in `text`, or null.
const wchar_t* find_mark(const wchar_t* text, const wchar_t* mark) {
    const size_t length = wcslen(mark);
    for (; *text != L'\0'; ++text) {
        if (wcsncmp(text, mark, length) == 0) return text;
    }
    return nullptr;
}

bool create_hard_link(const wchar_t* link, const wchar_t* existing) {
    return CreateHardLinkW(link, existing, nullptr) != FALSE;
}

// Appends without aborting: a store path that does not fit only means the
// run goes without the store.
bool append(wchar_t* path, const wchar_t* text) { return append_wide_if_fits(path, text, kStorePathCapacity); }

// A company or product name as one folder name: characters that a file name
// cannot hold become '_', and so does a trailing dot or blank.
bool append_folder_name(wchar_t* path, const wchar_t* name) {
    if (!append(path, L"\\")) return false;
    size_t at = wcslen(path);
    if (name[0] == L'\0') return append(path, L"_");
    for (size_t i = 0; name[i] != L'\0'; ++i, ++at) {
        if (at + 2 > kStorePathCapacity) return false;
        const wchar_t c = name[i];
        const bool refused = c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' ||
                             c == L'\\' || c == L'|' || c == L'?' || c == L'*';
        path[at] = refused ? L'_' : c;
    }
    if (path[at - 1] == L'.' || path[at - 1] == L' ') path[at - 1] = L'_';
    path[at] = L'\0';
    return true;
}

// The elevated runs' own root, held open from its check to the end of the
// process (it can be neither renamed away nor replaced meanwhile, nor can a
// folder above it, while something inside is open).
HANDLE g_elevated_root;

// An elevated run keeps its stores apart, below a root of their own beside
// the plain one ("<root>-elevated"): made private to the elevated owner and
// the local system, labelled at the token's level, and used only when the
// elevated owner owns it. A store an unelevated process wrote is never in
// it, and an unelevated run never looks there. False when it cannot be made
// or is not the elevated owner's: the run then goes without the store.
bool take_elevated_root(wchar_t* root) {
    if (!append(root, kElevatedRootMark)) return false;
    wchar_t above[kStorePathCapacity];
    copy_wide_bounded(above, root, kStorePathCapacity);
    wchar_t* last = wcsrchr(above, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';  // the plain root's own folder
    ensure_directory_tree(above);
    CreateDirectoryW(root, private_directory_attributes());
    // One hold per process: a second look (a process that asks again) lets
    // go of the first handle rather than piling them up.
    if (g_elevated_root != nullptr) CloseHandle(g_elevated_root);
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    g_elevated_root = hold_owned_directory(root, ownership);
    // Every store below goes by the root's final path from here on: a
    // junction above it (in the user's own profile, which an unelevated
    // process can change) cannot redirect a later link or load.
    return ownership == DirectoryOwnership::Owned && bind_to_final_path(g_elevated_root, root, kStorePathCapacity);
}

struct StorePaths {
    wchar_t product[kStorePathCapacity];  // the folder of every version of this product
    wchar_t store[kStorePathCapacity];    // this bundle's store
    wchar_t partial[kStorePathCapacity];  // where this run writes a new store
    wchar_t stale[kStorePathCapacity];    // where this run moves a damaged store before removing it
    wchar_t mapped[kStorePathCapacity];   // where this run moves the names its run folder cannot lose
    wchar_t name[20];                     // the store's folder name: the identity in hex
};

// The names beside the store (this run's own partial, stale and mapped
// names), and the product folder, as the folder above it, all from `store`.
bool name_store_siblings(StorePaths& paths) {
    wchar_t pid[24];
    format_decimal(static_cast<int64_t>(GetCurrentProcessId()), pid, 24);
    copy_wide_bounded(paths.product, paths.store, kStorePathCapacity);
    wchar_t* last = wcsrchr(paths.product, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';
    paths.partial[0] = paths.stale[0] = paths.mapped[0] = L'\0';
    return append(paths.partial, paths.store) && append(paths.partial, kPartialMark) && append(paths.partial, pid) &&
           append(paths.stale, paths.store) && append(paths.stale, kStaleStoreMark) && append(paths.stale, pid) &&
           append(paths.mapped, paths.store) && append(paths.mapped, kMappedMark) && append(paths.mapped, pid);
}

bool make_store_paths(StorePaths& paths) {
    paths.product[0] = L'\0';
    const StoreRootQuery root_query = g_store_root_query != nullptr ? g_store_root_query : default_store_root;
    if (!root_query(paths.product, kStorePathCapacity)) return false;
    if (running_elevated() && !take_elevated_root(paths.product)) return false;
    if (!append_folder_name(paths.product, company_name()) || !append_folder_name(paths.product, product_name())) {
        return false;
    }
    const uint64_t identity = bundle_identity();
    for (int i = 0; i < 16; ++i) paths.name[i] = L"0123456789abcdef"[(identity >> (60 - 4 * i)) & 0xF];
    paths.name[16] = L'\0';
    paths.store[0] = L'\0';
    if (!append(paths.store, paths.product) || !append(paths.store, L"\\") || !append(paths.store, paths.name)) {
        return false;
    }
    return name_store_siblings(paths);
}

bool process_is_running(DWORD pid) {
    const OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// What earlier runs left beside the stores: a store being written by a run
// that was killed (its process is gone), damaged stores moved aside, and the
// names ended runs could not delete (whatever of them is still loaded by a
// run stays for a later start). What a live run is writing or moving there
// is left to it.
void remove_leftovers(const StorePaths& paths) {
    wchar_t pattern[kStorePathCapacity];
    pattern[0] = L'\0';
    if (!append(pattern, paths.product) || !append(pattern, L"\\*")) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* partial = find_mark(found.cFileName, kPartialMark);
        const wchar_t* stale = find_mark(found.cFileName, kStaleStoreMark);
        const wchar_t* mapped = find_mark(found.cFileName, kMappedMark);
        if (partial == nullptr && stale == nullptr && mapped == nullptr) continue;
        if (partial != nullptr || mapped != nullptr) {
            const wchar_t* digits = partial != nullptr ? partial + wcslen(kPartialMark) : mapped + wcslen(kMappedMark);
            const DecimalReading pid = read_decimal(digits);
            if (pid.out_of_range || *pid.end != L'\0') continue;
            if (process_is_running(static_cast<DWORD>(pid.value))) continue;
        }
        wchar_t leftover[kStorePathCapacity];
        leftover[0] = L'\0';
        if (append(leftover, paths.product) && append(leftover, L"\\") && append(leftover, found.cFileName)) {
            remove_tree_without_following_links(leftover);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

uint64_t file_time_value(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The whole file on the heap, or null (also for one larger than `largest`).
uint8_t* read_small_file(const wchar_t* path, DWORD largest, DWORD& size) {
    const OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return nullptr;
    LARGE_INTEGER length;
    uint8_t* bytes = nullptr;
    DWORD read = 0;
    if (GetFileSizeEx(file.get(), &length) && length.QuadPart > 0 && length.QuadPart <= largest) {
        size = static_cast<DWORD>(length.QuadPart);
        bytes = static_cast<uint8_t*>(malloc(size));
        if (bytes != nullptr && (!ReadFile(file.get(), bytes, size, &read, nullptr) || read != size)) {
            free(bytes);
            bytes = nullptr;
        }
    }
    return bytes;
}

// The files a verifying run in place checked and holds: kept for the rest
// of the process, or let go together when a later file of the same store
// fails its check (a damaged store must be free to be moved aside).
HANDLE* g_checked_files;
size_t g_checked_file_count, g_checked_file_capacity;

bool keep_checked_file(HANDLE file) {
    if (g_checked_file_count == g_checked_file_capacity) {
        const size_t capacity = g_checked_file_capacity == 0 ? 64 : g_checked_file_capacity * 2;
        HANDLE* grown = static_cast<HANDLE*>(realloc(g_checked_files, capacity * sizeof(HANDLE)));
        if (grown == nullptr) {
            CloseHandle(file);
            return false;
        }
        g_checked_files = grown;
        g_checked_file_capacity = capacity;
    }
    g_checked_files[g_checked_file_count++] = file;
    return true;
}

void let_go_of_checked_files() {
    for (size_t i = 0; i < g_checked_file_count; ++i) CloseHandle(g_checked_files[i]);
    g_checked_file_count = 0;
}

// Whether the file at `path` hashes to `hash`. With `keep_open` the file is
// opened sharing reading alone and, when it matches, stays open until the
// process ends: nobody can write it, delete it or move it aside meanwhile,
// so what was hashed is what is loaded (the loader shares reading too).
bool content_matches(const wchar_t* path, uint64_t hash, bool keep_open) {
    OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | (keep_open ? 0 : FILE_SHARE_DELETE), nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return false;
    ContentHash running;
    content_hash_begin(running);
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), g_state.copy_buffer, kCopyBufferSize, &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0) break;
        // Whole buffers until the last one, as the hash requires.
        content_hash_update(running, g_state.copy_buffer, read);
        if (read < kCopyBufferSize) break;
    }
    const bool matches = ok && content_hash_end(running) == hash;
    return matches && (!keep_open || keep_checked_file(file.release()));
}

bool store_file_path(wchar_t* path, const wchar_t* store, const wchar_t* name) {
    path[0] = L'\0';
    return append(path, store) && append(path, kFilesName) && append(path, L"\\") && append(path, name);
}

// The store's manifest (on the heap, for the caller to free) when the store
// is ours and complete: not a link and owned by this user, its manifest
// whole, and every file in it present as a plain file of its recorded size
// and last-write time; with `check` also of its recorded hash, each file
// kept open once checked when the check says so (content_matches).
enum class ContentCheck { None, Hash, HashAndHold };
uint8_t* load_sound_store(const wchar_t* store, ContentCheck check, DWORD& manifest_size) {
    if (check_directory_ownership(store) != DirectoryOwnership::Owned) return nullptr;
    wchar_t path[kStorePathCapacity];
    path[0] = L'\0';
    if (!append(path, store) || !append(path, kManifestName)) return nullptr;
    uint8_t* manifest = read_small_file(path, kLargestManifest, manifest_size);
    if (manifest == nullptr) return nullptr;
    ManifestReader reader;
    bool sound = manifest_open(reader, manifest, manifest_size);
    ManifestEntry entry;
    while (sound && manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        sound = store_file_path(path, store, g_state.entry_name) &&
                GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
                (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == entry.size &&
                file_time_value(data.ftLastWriteTime) == entry.write_time &&
                (check == ContentCheck::None ||
                 content_matches(path, entry.hash, check == ContentCheck::HashAndHold));
    }
    if (!sound) {
        free(manifest);
        let_go_of_checked_files();
        return nullptr;
    }
    return manifest;
}

// The folder being sealed and the last file's folder: long paths, kept
// out of the stack.
wchar_t g_seal_path[kStorePathCapacity];
wchar_t g_sealed_last[kStorePathCapacity];
wchar_t g_seal_next_last[kStorePathCapacity];

// Whether `folder` is `path` or a folder above it.
bool is_same_or_above(const wchar_t* folder, const wchar_t* path) {
    const size_t length = wcslen(folder);
    return wcsncmp(folder, path, length) == 0 && (path[length] == L'\0' || path[length] == L'\\');
}

void seal_one_folder(const wchar_t* folder) {
    const OwnedHandle handle(CreateFileW(folder,                                                     // path
                                         WRITE_DAC | READ_CONTROL | SYNCHRONIZE,                     // the list
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,     // anyone's
                                         nullptr,                                                    // not inherited
                                         OPEN_EXISTING,                                              // never create
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,  // as it is
                                         nullptr));                                                  // no template
    if (handle.valid()) (g_seal_store_folder != nullptr ? g_seal_store_folder : seal_folder)(handle.get());
}

// Every folder of the store just written at `partial` gets the sealed list
// (base/private_dir.h) before the store is published: under its final name
// nothing can be added to it, so a run that loads from it finds only what
// the manifest names. Each file's folder and those above it, deepest first;
// a folder that cannot be sealed keeps its list (its files are read-only
// to the user all the same).
void seal_store_folders(const wchar_t* partial, const uint8_t* manifest, size_t manifest_size) {
    wchar_t* folder = g_seal_path;
    wchar_t* previous = g_sealed_last;
    previous[0] = L'\0';
    ManifestReader reader;
    ManifestEntry entry;
    manifest_open(reader, manifest, manifest_size);
    while (manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry)) {
        if (!store_file_path(folder, partial, g_state.entry_name)) continue;
        *wcsrchr(folder, L'\\') = L'\0';
        // Files of one folder follow each other in a bundle: the climb stops
        // at the last file's folder or one above it, which are all sealed
        // already.
        const size_t files_length = wcslen(partial) + wcslen(kFilesName);
        copy_wide_bounded(g_seal_next_last, folder, kStorePathCapacity);
        while (wcslen(folder) > files_length && !is_same_or_above(folder, previous)) {
            seal_one_folder(folder);
            *wcsrchr(folder, L'\\') = L'\0';
        }
        copy_wide_bounded(previous, g_seal_next_last, kStorePathCapacity);
    }
    folder[0] = L'\0';
    if (append(folder, partial) && append(folder, kFilesName)) seal_one_folder(folder);
    seal_one_folder(partial);
}

// Decodes the whole bundle into `partial`: every file read-only for the
// application, its size, hash and time in the manifest, the manifest last.
// False on any failure, with what was written left for the caller.
bool write_store(const wchar_t* partial) {
    SECURITY_ATTRIBUTES* folder_security = private_directory_attributes();
    SECURITY_ATTRIBUTES* file_security = read_only_file_attributes();
    // Without these the store's files could be changed by the applications
    // that run from links to them.
    if (folder_security == nullptr || file_security == nullptr) return false;
    if (!CreateDirectoryW(partial, folder_security)) return false;
    if (check_directory_ownership(partial) != DirectoryOwnership::Owned) return false;
    ManifestWriter manifest;
    manifest_begin(manifest);
    wchar_t path[kStorePathCapacity];
    bool ok = true;
    while (ok && read_entry_name()) {
        const uint64_t size = read_entry_size();
        ok = store_file_path(path, partial, g_state.entry_name) && ensure_containing_directories(path);
        if (!ok) break;
        // A name met twice cannot be created again: the run unpacks as usual.
        OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, file_security, CREATE_NEW, 0, nullptr));
        if (!file.valid()) {
            ok = false;
            break;
        }
        ContentHash hash;
        content_hash_begin(hash);
        for (uint64_t remaining = size; ok && remaining > 0;) {
            const DWORD chunk = remaining < kCopyBufferSize ? static_cast<DWORD>(remaining)
                                                            : static_cast<DWORD>(kCopyBufferSize);
            payload_read(g_state.copy_buffer, chunk);
            // Cancelled: what was read is zeros, and the half-built store
            // goes as a failed one.
            if (payload_stopped()) {
                ok = false;
                break;
            }
            content_hash_update(hash, g_state.copy_buffer, chunk);
            DWORD written = 0;
            ok = WriteFile(file.get(), g_state.copy_buffer, chunk, &written, nullptr) && written == chunk;
            remaining -= chunk;
        }
        // On the disk before the rename publishes the store: after a power
        // cut a published store must not hold zeroed or missing data.
        ok = ok && FlushFileBuffers(file.get());
        file.close();
        // The time is read once the file is closed, when it no longer changes.
        WIN32_FILE_ATTRIBUTE_DATA data;
        ok = ok && GetFileAttributesExW(path, GetFileExInfoStandard, &data);
        if (ok) manifest_add(manifest, g_state.entry_name, size, content_hash_end(hash), file_time_value(data.ftLastWriteTime));
    }
    ok = ok && !payload_stopped() && manifest_finish(manifest);
    if (ok) {
        path[0] = L'\0';
        ok = append(path, partial) && append(path, kManifestName);
        const OwnedHandle file(ok ? CreateFileW(path, GENERIC_WRITE, 0, file_security, CREATE_NEW, 0, nullptr)
                                  : INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ok = file.valid() &&
             WriteFile(file.get(), manifest.bytes, static_cast<DWORD>(manifest.size), &written, nullptr) &&
             written == manifest.size && FlushFileBuffers(file.get());
    }
    if (ok) seal_store_folders(partial, manifest.bytes, manifest.size);
    manifest_release(manifest);
    return ok;
}

// Takes the links made so far (all names before `count`) out of the run
// folder, so that the usual unpack writes fresh files and never writes
// through a link into the store. Each link is opened as it is and deleted
// through its handle; one that will not go (a file system that shows the
// store's protection as a read-only attribute, which must not be cleared:
// it would be cleared on the store's file too) is renamed through its
// handle into `aside`, which a later start removes with the other
// leftovers.
bool remove_links(const uint8_t* manifest, DWORD manifest_size, uint32_t count, const wchar_t* aside) {
    ManifestReader reader;
    ManifestEntry entry;
    manifest_open(reader, manifest, manifest_size);
    bool removed = true;
    AsideFolder aside_folder = {aside, nullptr};
    for (uint32_t i = 0; i < count && manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry); ++i) {
        join_entry_path();
        const HANDLE link = CreateFileW(g_state.entry_path,                                         // the link
                                        DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,                // all it takes
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,     // anyone's
                                        nullptr,                                                    // not inherited
                                        OPEN_EXISTING,                                              // never create
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,  // as it is
                                        nullptr);                                                   // no template
        if (link == INVALID_HANDLE_VALUE) {
            // Not there: nothing for the unpack to write through.
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) removed = false;
            continue;
        }
        if (!delete_or_move_aside(link, &aside_folder)) removed = false;
        CloseHandle(link);
    }
    let_go_of_aside_folder(aside_folder);
    return removed;
}

bool link_run_folder(const wchar_t* store, const uint8_t* manifest, DWORD manifest_size, const wchar_t* aside) {
    ManifestReader reader;
    ManifestEntry entry;
    if (!manifest_open(reader, manifest, manifest_size)) return false;
    wchar_t source[kStorePathCapacity];
    uint32_t linked = 0;
    while (manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry)) {
        join_entry_path();
        if (!store_file_path(source, store, g_state.entry_name) ||
            !ensure_containing_directories(g_state.entry_path) ||
            !(g_create_hard_link != nullptr ? g_create_hard_link : create_hard_link)(g_state.entry_path, source)) {
            // A link left behind would be written through by the usual
            // unpack; one that cannot be removed ends the run's use of it.
            if (!remove_links(manifest, manifest_size, linked, aside)) abort_process();
            return false;
        }
        ++linked;
    }
    return true;
}

// The decoder back at the start of the bundle, for the usual unpack.
void restart_decoding() {
    payload_end_decoding();
    payload_begin_decoding();
}

// Five long paths: kept out of the stack, which the directory climb needs.
StorePaths g_store_paths;
// One more, for a path while it is bound.
wchar_t g_scratch_path[kStorePathCapacity];
// An in-place run's main entry and folder of files in the store, handed to
// the caller and read until the process ends.
wchar_t g_in_place_main_path[kStorePathCapacity];
wchar_t g_store_files[kStorePathCapacity];

}  // namespace

StoreRootQuery g_store_root_query;
HardLinkCall g_create_hard_link;
FolderSealCall g_seal_store_folder;

namespace {

// The store this run uses, held from before its check to the end of the
// process: it can be neither renamed away nor replaced while held.
HANDLE g_held_store;

void let_go_of_store() {
    if (g_held_store != nullptr) CloseHandle(g_held_store);
    g_held_store = nullptr;
}

// Holds the store at paths.store, if one stands there that is this user's
// (as the owner is judged, elevated or not), and names it, and everything
// beside it, by the final path its handle reports: every file checked, linked
// or loaded from it afterwards is reached through no junction or link that
// could have been re-pointed after the check. An elevated run that cannot
// learn that path goes without the store.
bool hold_store(StorePaths& paths) {
    let_go_of_store();
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    g_held_store = hold_owned_directory(paths.store, ownership);
    if (ownership != DirectoryOwnership::Owned) {
        let_go_of_store();
        return false;
    }
    wchar_t* final_form = g_scratch_path;
    copy_wide_bounded(final_form, paths.store, kStorePathCapacity);
    if (!bind_to_final_path(g_held_store, final_form, kStorePathCapacity)) return !running_elevated();
    if (wcscmp(final_form, paths.store) == 0) return true;
    copy_wide_bounded(paths.store, final_form, kStorePathCapacity);
    return name_store_siblings(paths);
}

// The store of this bundle checked as `mode` asks, or written afresh when it
// is missing or damaged: its manifest (on the heap, for the caller to free),
// with this run holding its lock and the decoder at the start of the bundle.
// Null when the store cannot be used. A run that loads from the store
// itself (`in_place`) and verifies keeps every file it checked open; it
// checks a store it has just written too, since it loads from it by path.
uint8_t* checked_store(StorePaths& paths, WarmStartMode mode, bool in_place, DWORD& manifest_size) {
    const ContentCheck check = mode != WarmStartMode::Verify ? ContentCheck::None
                               : in_place                    ? ContentCheck::HashAndHold
                                                             : ContentCheck::Hash;
    // Without its private lists a store could be changed by whatever the
    // folder above lets others do: the run goes without one.
    if (private_directory_attributes() == nullptr || !make_store_paths(paths)) return nullptr;
    // Made only when missing: the directory climb starts by looking up the
    // profile folder, which under Wine brings up COM (a few milliseconds),
    // and an in-place run makes no other directory that would pay for it.
    DirectoryOwnership product = check_directory_ownership(paths.product);
    if (product == DirectoryOwnership::Missing) {
        ensure_directory_tree(paths.product);
        product = check_directory_ownership(paths.product);
    }
    if (product != DirectoryOwnership::Owned) return nullptr;
    // Held from before the store is looked at to the end of the process:
    // while any run holds it, no start of another version removes the store.
    // Not to be had while such a start removes it: this run goes without.
    g_state.store_lock = hold_store_lock(paths.store);
    if (g_state.store_lock == nullptr) return nullptr;
    remove_leftovers(paths);
    uint8_t* manifest = hold_store(paths) ? load_sound_store(paths.store, check, manifest_size) : nullptr;
    if (manifest != nullptr) return manifest;
    // Missing or damaged: a damaged one is moved aside first, so the new one
    // can take its name; runs that linked to its files keep them. A link in
    // its place goes as a link.
    let_go_of_store();
    if (!clear_store_name(paths.store, paths.stale)) return nullptr;
    const bool written = write_store(paths.partial);
    restart_decoding();
    if (!written) {
        remove_tree_without_following_links(paths.partial);
        return nullptr;
    }
    // Two first starts at once: one rename wins, the other run throws its
    // copy away and uses the winner's, checked like any other.
    const bool published = MoveFileExW(paths.partial, paths.store, 0) != FALSE;
    if (!published) remove_tree_without_following_links(paths.partial);
    if (!hold_store(paths)) return nullptr;
    // A store this run wrote and published is not read again to check it,
    // unless the run is to hold what it checked.
    const ContentCheck recheck = published && check == ContentCheck::Hash ? ContentCheck::None : check;
    return load_sound_store(paths.store, recheck, manifest_size);
}

}  // namespace

RunFolderFill fill_run_folder_from_store(WarmStartMode mode) {
    DWORD manifest_size = 0;
    uint8_t* manifest = checked_store(g_store_paths, mode, false, manifest_size);
    if (manifest == nullptr) return RunFolderFill::None;
    const bool linked = link_run_folder(g_store_paths.store, manifest, manifest_size, g_store_paths.stale);
    free(manifest);
    if (!linked) return RunFolderFill::None;
    // The folder is filled with links into the store, so this place lies on
    // its volume.
    set_mapped_names_folder(g_store_paths.mapped);
    payload_end_decoding();
    return RunFolderFill::Linked;
}

bool open_store_in_place(WarmStartMode mode, ApplicationEntry& entry) {
    DWORD manifest_size = 0;
    uint8_t* manifest = checked_store(g_store_paths, mode, true, manifest_size);
    if (manifest == nullptr) return false;
    ManifestReader reader;
    ManifestEntry first;
    // The first entry is the main entry, as in every run folder; its path
    // must fit where a run folder's would.
    const bool found = manifest_open(reader, manifest, manifest_size) &&
                       manifest_next(reader, g_state.entry_name, kEntryNameCapacity, first) &&
                       store_file_path(g_in_place_main_path, g_store_paths.store, g_state.entry_name) &&
                       wcslen(g_in_place_main_path) < kMainLibraryPathCapacity;
    free(manifest);
    if (!found) return false;
    copy_wide_bounded(g_store_files, g_store_paths.store, kStorePathCapacity);
    if (!append(g_store_files, kFilesName)) return false;
    payload_end_decoding();
    entry.main_path = g_in_place_main_path;
    entry.files_folder = g_store_files;
    return true;
}

void remove_old_store_versions() {
    // Only a run that holds its own store's lock has found the product
    // folder sound, and never judges its own store.
    if (g_state.store_lock == nullptr) return;
    remove_old_stores(g_store_paths.product, g_store_paths.name);
}
