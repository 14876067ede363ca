// Removal of a tree through handles: every folder is opened as it is (a link
// is never followed), listed through its handle, and each entry in it is
// opened relative to that handle and deleted through its own handle. No
// path is looked up twice, so a sub-folder swapped for a junction between
// the listing and the deletion is met as the junction and deleted as the
// junction; nothing outside the tree is ever opened for deletion. Every open
// asks for deleting and reading attributes alone (and listing, for a
// folder), which is what the lists of the store's files grant; a file that
// will not go is moved aside through its own handle where the caller names
// a place for it.
#include "base/handle_tree_removal.h"

#include <winternl.h>

#include "base/late_bound.h"
#include "base/private_dir.h"
#include "common/decimal_text.h"

HandleRemovalStep g_between_listing_and_removal = nullptr;

namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG kRenameInformation = 10;  // FileRenameInformation

constexpr ULONG kOpenExisting = 1;               // FILE_OPEN
constexpr ULONG kSynchronous = 0x00000020;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kForBackup = 0x00004000;         // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG kCaseInsensitive = 0x00000040;   // OBJ_CASE_INSENSITIVE
// FILE_DISPOSITION_INFO_EX flags: delete, at once from the namespace
// (POSIX), even when read-only.
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosix = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
// FileDispositionInfoEx, which the headers name only for newer targets; a
// system without it refuses the call and the classic disposition follows.
constexpr FILE_INFO_BY_HANDLE_CLASS kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
    DWORD flags;
};

// Deleting, and reading what the handle is: all that a removal needs, and
// all that the store's files grant besides reading. An open that asked for
// more would be refused there on Windows, and the store would never go.
constexpr DWORD kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderAccess = kEntryAccess | FILE_LIST_DIRECTORY;
// Asked for on its own, only to clear a read-only attribute that refused a
// deletion (see delete_clearing_read_only).
constexpr DWORD kAttributeAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One listing batch: room for many entries of the longest name.
constexpr DWORD kListingBytes = 16384;
// Deeper than any path the system accepts can reach.
constexpr size_t kMostLevels = 16384;

struct Level {
    HANDLE folder;
    // Entries of this folder that could not be deleted: a new listing of it
    // passes over this many first (the listing keeps its order, and every
    // entry before the one being worked on is gone or one of these).
    ULONG failed;
    ULONG to_pass_over;
    bool restart;
};

struct Removal {
    NtCreateFileCall nt_create_file;
    AsideFolder* aside;
    Level* levels;
    size_t depth;
    BYTE* listing;
};

bool is_dot_or_dot_dot(const FILE_ID_BOTH_DIR_INFO& entry) {
    const ULONG units = entry.FileNameLength / sizeof(wchar_t);
    return entry.FileName[0] == L'.' && (units == 1 || (units == 2 && entry.FileName[1] == L'.'));
}

// The same object as `entry`, opened again through it (an empty name
// relative to the handle: no path is looked up) with `access`; null when
// that is refused.
HANDLE reopen(HANDLE entry, DWORD access) {
    NtCreateFileCall nt_create_file = nullptr;
    if (!look_up_system_function(L"ntdll.dll", "NtCreateFile", &nt_create_file)) return nullptr;
    UNICODE_STRING empty = {0, 0, nullptr};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &empty, 0, entry, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE again = nullptr;
    const NTSTATUS result = nt_create_file(&again, access, &attributes, &status, nullptr, 0, kShareAll, kOpenExisting,
                                           kSynchronous | kForBackup | kOpenReparsePoint, nullptr, 0);
    return result >= 0 ? again : nullptr;
}

bool set_attributes(HANDLE entry, FILE_BASIC_INFO basic, DWORD attributes) {
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
        basic.ChangeTime.QuadPart = 0;  // unchanged
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// A deletion that the read-only attribute refused (on a system without the
// deletion that ignores it): the attribute is cleared through a handle of
// its own, the deletion tried again, and the attribute put back unless the
// file is gone with it. A file with more than one name always gets it back,
// before this returns: the attribute belongs to the file, and a run folder's
// link must not leave the store's file changed. (Some systems show a file's
// protection as this attribute: there the store's files carry it, and no
// other way deletes their links.)
bool delete_clearing_read_only(HANDLE entry, FILE_DISPOSITION_INFO& classic) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    // Asked for only here: writing attributes is more than a removal needs
    // anywhere else.
    const HANDLE writable = reopen(entry, kAttributeAccess);
    if (writable == nullptr) return false;
    bool deleted = false;
    if (set_attributes(writable, basic, basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
        deleted = SetFileInformationByHandle(entry, FileDispositionInfo, &classic, sizeof classic) != FALSE;
        if (!deleted || standard.NumberOfLinks > 1) set_attributes(writable, basic, basic.FileAttributes);
    }
    CloseHandle(writable);
    return deleted;
}

// Numbers the names moved aside; shared by every thread of the process, so
// two removals at once never pick the same name.
volatile LONG g_moved_aside_count = 0;

// The aside folder, made private and held on first use: a folder that is a
// link or another account's is not used.
HANDLE held_aside_folder(AsideFolder& aside) {
    if (aside.held != nullptr) return aside.held;
    CreateDirectoryW(aside.path, private_directory_attributes());
    DirectoryOwnership ownership = DirectoryOwnership::Missing;
    aside.held = hold_owned_directory(aside.path, ownership);
    return aside.held;
}

// Renames the entry open at `entry` (with DELETE access) into the held
// aside folder under a fresh number.
bool move_aside(HANDLE entry, AsideFolder& aside) {
    const HANDLE folder = held_aside_folder(aside);
    constexpr size_t kNumberCapacity = 24;
    wchar_t number[kNumberCapacity];
    return folder != nullptr && format_decimal(InterlockedIncrement(&g_moved_aside_count), number, kNumberCapacity) &&
           move_into_held_folder(entry, folder, number);
}

}  // namespace

bool delete_by_handle(HANDLE entry) {
    // Where the system has it: gone from its folder at once, even while
    // another process still has it open, and a read-only one as well, with
    // nothing but the delete right.
    DispositionEx extended = {kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(entry, kDispositionInfoEx, &extended, sizeof extended)) return true;
    FILE_DISPOSITION_INFO classic = {TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &classic, sizeof classic)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    return delete_clearing_read_only(entry, classic);
}

bool delete_or_move_aside(HANDLE entry, AsideFolder* aside) {
    return delete_by_handle(entry) || (aside != nullptr && move_aside(entry, *aside));
}

bool move_into_held_folder(HANDLE entry, HANDLE folder, const wchar_t* name) {
    // The system's own call: a name relative to a folder handle is passed on
    // as it is, where some compatibility layers' SetFileInformationByHandle
    // would first make a full path of it.
    NtSetInformationFileCall nt_set_information_file = nullptr;
    if (!look_up_system_function(L"ntdll.dll", "NtSetInformationFile", &nt_set_information_file)) return false;
    // The record ends in a name of variable length; FILE_RENAME_INFO has the
    // layout of the system's FILE_RENAME_INFORMATION.
    union {
        FILE_RENAME_INFO rename;
        BYTE bytes[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(wchar_t)];
    } record = {};
    const size_t length = wcslen(name);
    if (length == 0 || length >= MAX_PATH) return false;
    wmemcpy(record.rename.FileName, name, length);
    record.rename.ReplaceIfExists = FALSE;
    record.rename.RootDirectory = folder;
    record.rename.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    IO_STATUS_BLOCK status;
    return nt_set_information_file(entry, &status, &record.rename, sizeof record, kRenameInformation) >= 0;
}

void let_go_of_aside_folder(AsideFolder& aside) {
    if (aside.held != nullptr) CloseHandle(aside.held);
    aside.held = nullptr;
}

namespace {

// Opens the entry `name` of the folder open at `folder`, as it is.
HANDLE open_relative(const Removal& removal, HANDLE folder, const wchar_t* name, ULONG name_bytes, bool list) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name);
    text.Length = text.MaximumLength = static_cast<USHORT>(name_bytes);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, kCaseInsensitive, folder, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE entry = nullptr;
    const NTSTATUS result =
        removal.nt_create_file(&entry, list ? kFolderAccess : kEntryAccess, &attributes, &status, nullptr, 0, kShareAll,
                               kOpenExisting, kSynchronous | kForBackup | kOpenReparsePoint, nullptr, 0);
    return result >= 0 ? entry : nullptr;
}

// What the handle is: a folder to go into (true), or anything to delete as
// it is (false). A handle whose kind cannot be read is not gone into.
bool is_plain_folder(HANDLE entry) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) {
        return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(entry, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The opened object is the one the listing named (same file id); a listing
// without ids cannot tell and is believed.
bool same_entry(HANDLE opened, const FILE_ID_BOTH_DIR_INFO& listed) {
    if (listed.FileId.QuadPart == 0) return true;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(opened, &information)) return false;
    const ULONGLONG id = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return id == static_cast<ULONGLONG>(listed.FileId.QuadPart);
}

// Leaves the deepest level: its folder, now as empty as it can be made, is
// deleted, and the level above lists itself anew.
void leave_level(Removal& removal) {
    Level& level = removal.levels[--removal.depth];
    const bool deleted = delete_by_handle(level.folder);
    CloseHandle(level.folder);
    if (removal.depth == 0) return;
    Level& above = removal.levels[removal.depth - 1];
    if (!deleted) ++above.failed;
    above.restart = true;
}

// Works through one listing batch of the deepest level. Returns after it, or
// as soon as it has gone one level deeper.
void work_on_batch(Removal& removal, const FILE_ID_BOTH_DIR_INFO* entry) {
    const size_t level_index = removal.depth - 1;
    for (;;) {
        Level& level = removal.levels[level_index];
        const FILE_ID_BOTH_DIR_INFO& current = *entry;
        const bool last = current.NextEntryOffset == 0;
        if (!is_dot_or_dot_dot(current)) {
            if (level.to_pass_over > 0) {
                --level.to_pass_over;
            } else {
                // The listing's word decides only how much access to ask for;
                // what the handle itself says decides what is done.
                const bool listed_as_folder = (current.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                              (current.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
                if (g_between_listing_and_removal != nullptr) {
                    g_between_listing_and_removal(level.folder, current.FileName, current.FileNameLength);
                }
                HANDLE opened = open_relative(removal, level.folder, current.FileName, current.FileNameLength,
                                              listed_as_folder);
                if (opened == nullptr) {
                    ++level.failed;
                } else if (listed_as_folder && is_plain_folder(opened) && !same_entry(opened, current)) {
                    // Not the folder that was listed: something was put in
                    // its place (on a system that followed a link here).
                    // Nothing is done through this handle.
                    ++level.failed;
                    CloseHandle(opened);
                } else if (listed_as_folder && is_plain_folder(opened) && removal.depth < kMostLevels) {
                    removal.levels[removal.depth++] = {opened, 0, 0, true};
                    return;
                } else {
                    // A folder is never moved aside: what resisted in it
                    // stays where it is, for the folder's later removal.
                    const bool gone = listed_as_folder ? delete_by_handle(opened)
                                                       : delete_or_move_aside(opened, removal.aside);
                    if (!gone) ++level.failed;
                    CloseHandle(opened);
                }
            }
        }
        if (last) return;
        entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const BYTE*>(entry) +
                                                                current.NextEntryOffset);
    }
}

void remove_below(Removal& removal) {
    while (removal.depth > 0) {
        Level& level = removal.levels[removal.depth - 1];
        const bool restart = level.restart;
        if (restart) {
            level.restart = false;
            level.to_pass_over = level.failed;
        }
        if (!GetFileInformationByHandleEx(level.folder, restart ? FileIdBothDirectoryRestartInfo
                                                                : FileIdBothDirectoryInfo,
                                          removal.listing, kListingBytes)) {
            // ERROR_NO_MORE_FILES: listed to its end. Any other failure: what
            // could not be listed stays, and the folder's deletion fails.
            leave_level(removal);
            continue;
        }
        work_on_batch(removal, reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(removal.listing));
    }
}

// The calls are there, but this volume does not list through a handle.
bool listing_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

HandleRemoval remove_tree_by_handle(const wchar_t* directory, AsideFolder* aside) {
    Removal removal = {};
    removal.aside = aside;
    if (!look_up_system_function(L"ntdll.dll", "NtCreateFile", &removal.nt_create_file)) {
        return HandleRemoval::Unsupported;
    }
    const HANDLE root = CreateFileW(directory,                                                   // the root as it is
                                    kFolderAccess,                                               // delete, list
                                    kShareAll,                                                   // disturb nobody
                                    nullptr,                                                     // not inherited
                                    OPEN_EXISTING,                                               // never create
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,   // a link as is
                                    nullptr);                                                    // no template
    // Gone already, or not to be opened for removal (another account's, a
    // list that refuses it): either way not this removal's to force by
    // another route. Only a root that was opened is ever worked on.
    if (root == INVALID_HANDLE_VALUE) return HandleRemoval::Done;
    if (!is_plain_folder(root)) {
        // The folder itself was replaced by a link (or a file): that alone goes.
        delete_by_handle(root);
        CloseHandle(root);
        return HandleRemoval::Done;
    }
    // Some compatibility layers follow a host's symbolic link even when
    // asked not to, yet show the link in the attributes read by name. Then
    // the handle is the link's target, which is not to be touched: the link
    // itself goes, by its name (a deletion of a link by name deletes the
    // link, never what it leads to).
    const DWORD attributes_by_name = GetFileAttributesW(directory);
    if (attributes_by_name != INVALID_FILE_ATTRIBUTES && (attributes_by_name & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(root);
        if ((attributes_by_name & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(directory);
        } else {
            DeleteFileW(directory);
        }
        return HandleRemoval::Done;
    }
    HANDLE heap = GetProcessHeap();
    removal.listing = static_cast<BYTE*>(HeapAlloc(heap, 0, kListingBytes));
    removal.levels = static_cast<Level*>(HeapAlloc(heap, 0, kMostLevels * sizeof(Level)));
    DWORD listing_error = ERROR_SUCCESS;
    const bool listed = removal.listing != nullptr && removal.levels != nullptr &&
                        (GetFileInformationByHandleEx(root, FileIdBothDirectoryRestartInfo, removal.listing,
                                                      kListingBytes) ||
                         (listing_error = GetLastError()) == ERROR_NO_MORE_FILES);
    if (!listed) {
        if (removal.listing != nullptr) HeapFree(heap, 0, removal.listing);
        if (removal.levels != nullptr) HeapFree(heap, 0, removal.levels);
        CloseHandle(root);
        // A volume without listing through a handle goes to the caller's
        // walk by name; any other failure leaves the tree as it is.
        return listing_unsupported(listing_error) ? HandleRemoval::Unsupported : HandleRemoval::Done;
    }
    removal.levels[0] = {root, 0, 0, true};
    removal.depth = 1;
    remove_below(removal);
    HeapFree(heap, 0, removal.listing);
    HeapFree(heap, 0, removal.levels);
    return HandleRemoval::Done;
}
