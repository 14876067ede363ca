/*
 * Puts the access model between the code under test and its file calls, so that refusals Windows
 * would give appear where no access lists are kept. While an AccessModelScope lives, the patched
 * imports lead to replacements that find the object concerned, work out its security, ask the
 * model, and then either go on with the original call or fail with access denied and note the
 * refusal. The security of objects made under the scope is kept in g_model by volume and file id;
 * for other objects it is derived from the folders above them on each question. NtCreateFile and
 * NtSetInformationFile are looked up at run time, so they are replaced through GetProcAddress. The
 * originals must be saved before the first patch, and the patches dropped before the state is
 * deleted.
 */
#include "tests/support/access_seams.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "tests/support/access_model.h"
#include "tests/support/import_patch.h"

namespace {

using namespace access_model;

using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using CreateDirectoryCall = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
using CreateHardLinkCall = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);
using MoveFileExCall = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using PathCall = BOOL(WINAPI*)(LPCWSTR);
using SetAttributesCall = BOOL(WINAPI*)(LPCWSTR, DWORD);
using FindFirstCall = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
using FindFirstExCall = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
using SetInformationCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using GetProcAddressCall = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryObjectCall = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr ULONG kNtOpenExisting = 1;            // FILE_OPEN
constexpr ULONG kNtDeleteOnClose = 0x00001000;  // FILE_DELETE_ON_CLOSE
// Cast from numbers, so the code builds with headers that do not name these two classes.
constexpr FILE_INFO_BY_HANDLE_CLASS kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
// The same classes as the system's own call numbers them.
constexpr ULONG kNtBasicInformation = 4;
constexpr ULONG kNtRenameInformation = 10;
constexpr ULONG kNtDispositionInformation = 13;
constexpr ULONG kNtDispositionInformationEx = 64;
constexpr ULONG kNtRenameInformationEx = 65;
// The model's own opens share everything, so they do not stand in the way of a handle opened
// elsewhere.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Room for the longest path Windows accepts, 32767 characters, and its terminating null.
constexpr size_t kPathCapacity = 32768;

// Names a file by volume serial and file index, not by path. Two hard links to one file give the
// same key and so the same security, and a rename within a volume leaves the record in force.
struct ObjectKey {
    DWORD volume;
    uint64_t index;
    bool operator<(const ObjectKey& other) const {
        // Volumes are compared first, since the same index can occur on two volumes; the index
        // decides only within one volume.
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};

// The unpatched entry points. The two native ones, nt_create_file and nt_set_information_file,
// stay null until model_get_proc_address hands out their replacements.
struct Originals {
    CreateFileCall create_file;
    CreateDirectoryCall create_directory;
    CreateHardLinkCall create_hard_link;
    MoveFileExCall move_file_ex;
    PathCall delete_file;
    PathCall remove_directory;
    SetAttributesCall set_attributes;
    FindFirstCall find_first;
    FindFirstExCall find_first_ex;
    SetInformationCall set_information;
    GetProcAddressCall get_proc_address;
    NtCreateFileCall nt_create_file;
    NtSetInformationFileCall nt_set_information_file;
    NtQueryObjectCall nt_query_object;
};

// The one live scope's state. Reached from whatever thread makes a call
// (the launcher's removal may run on a handler's thread), under `lock`.
struct ModelState {
    // Guards objects and denials. The token is written only in the scope's constructor, before any
    // patch, so it is read without the lock.
    CRITICAL_SECTION lock;
    Token token;
    // Holds only objects whose making went through the replacements while checks were on. An
    // object missing here is normal: security_of_handle then derives its security.
    std::map<ObjectKey, Security> objects;
    std::vector<std::wstring> denials;
    Originals real;
    // Set while the test acts as someone Windows would let do what it does.
    volatile LONG unchecked;
};
// Null outside a scope. Locked and the replacements use it without a test, so neither may run
// before the constructor or after the destructor, and two scopes may not overlap.
ModelState* g_model = nullptr;

// Holds the lock for the life of a local variable, so early returns release it too. A critical
// section may be entered again by the thread that owns it.
class Locked {
public:
    Locked() { EnterCriticalSection(&g_model->lock); }
    ~Locked() { LeaveCriticalSection(&g_model->lock); }
};

// The object at `path` as it is (or, with `follow`, what a link there leads
// to), opened with no access at all: it disturbs no sharing.
HANDLE open_object(const std::wstring& path, bool follow) {
    // Calls the saved original, since the replacement would call back into this function without
    // end. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    const HANDLE object =
        g_model->real.create_file(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    // Failure becomes null, so callers test for nullptr and not INVALID_HANDLE_VALUE. A handle
    // that is returned is the caller's to close.
    return object == INVALID_HANDLE_VALUE ? nullptr : object;
}

struct ObjectFacts {
    ObjectKey key;
    bool is_folder;
    DWORD links;
};

// On false nothing has been written to facts, so callers must not read it unless they set it
// beforehand.
bool facts_of(HANDLE object, ObjectFacts& facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(object, &information)) return false;
    // The 64-bit index comes in two halves: high 1 and low 5 give (1 << 32) | 5 = 4294967301. The
    // cast comes before the shift because a 32-bit value cannot be shifted by 32.
    facts.key = {information.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    facts.is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.links = information.nNumberOfLinks;
    return true;
}

// Asks the system for the path of the opened object, with links resolved, so the folder taken from
// it is the one that really holds the object. Empty when the system gives no path.
std::wstring final_path(HANDLE object) {
    std::wstring path(kPathCapacity, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(object, &path[0], kPathCapacity, FILE_NAME_NORMALIZED);
    // A length at or above the capacity is the size that would have been needed, not the length of
    // a path written to the buffer.
    if (length == 0 || length >= kPathCapacity) return {};
    path.resize(length);
    return path;
}

// The folder part of a path, or empty at a root (or for a bare name).
std::wstring folder_of(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator == 0) return {};
    // "C:\a\f.txt" gives "C:\a". "C:\a" gives "C:", which the test below turns into an empty
    // result, and so does "\\?\C:\a".
    std::wstring folder = path.substr(0, separator);
    // "C:" and "\\?\C:" are volumes, not folders with a list of their own.
    if (folder.size() >= 2 && folder.back() == L':') return {};
    return folder;
}

Security security_at_path(const std::wstring& path, int depth);

// The list of the object open at `object`: recorded when it was made under
// the scope, else inherited from its folder (see the header).
Security security_of_handle(HANDLE object, const ObjectFacts& facts, int depth) {
    {
        // The lock covers just the lookup. It is released before the file calls and the walk up
        // the folders below.
        Locked locked;
        const auto known = g_model->objects.find(facts.key);
        if (known != g_model->objects.end()) return known->second;
    }
    // Each step up adds one to the depth, and at 64 the walk stops as if a root had been reached,
    // which bounds the recursion.
    const std::wstring folder = depth < 64 ? folder_of(final_path(object)) : std::wstring();
    // The walk ends here. For "C:\a\b\f" with nothing recorded, "C:\a" gets the profile folder's
    // security, b inherits from it, and f inherits from b.
    if (folder.empty()) return profile_folder_security(g_model->token);
    const Security parent = security_at_path(folder, depth + 1);
    // The result is not stored, so an unrecorded object follows the security its folder has at the
    // time of each question.
    return new_object_security(g_model->token, parent, facts.is_folder, nullptr);
}

Security security_at_path(const std::wstring& path, int depth) {
    // Follows a link, because what counts for a folder reached through one is the security of the
    // folder it leads to.
    const HANDLE object = open_object(path, true);
    ObjectFacts facts;
    if (object == nullptr || !facts_of(object, facts)) {
        if (object != nullptr) CloseHandle(object);
        // A folder that cannot be opened or identified is treated like a root, so the question
        // still gets an answer.
        return profile_folder_security(g_model->token);
    }
    const Security security = security_of_handle(object, facts, depth);
    CloseHandle(object);
    return security;
}

void note_denial(const wchar_t* call, const std::wstring& path, ACCESS_MASK access) {
    wchar_t mask[16];
    // The mask is written in hexadecimal without a prefix: DELETE | SYNCHRONIZE is 0x110000 and
    // appears as "110000". A 32-bit mask takes at most 8 digits, so 16 characters are enough.
    swprintf(mask, 16, L"%lx", static_cast<unsigned long>(access));
    Locked locked;
    g_model->denials.push_back(std::wstring(call) + L" " + path + L" " + mask);
}

// Whether the model grants `access` on the object open at `object`.
bool granted_on_handle(HANDLE object, ACCESS_MASK access, const wchar_t* call) {
    ObjectFacts facts;
    if (!facts_of(object, facts)) return true;  // not a file (a console, a pipe): not modelled
    const Security security = security_of_handle(object, facts, 0);
    const std::wstring path = final_path(object);
    const std::wstring folder = folder_of(path);
    const bool has_parent = !folder.empty();
    // The folder is needed as well as the object, since a right missing from the object's own list
    // can come from its folder, as when FILE_DELETE_CHILD allows a deletion.
    const Security parent = has_parent ? security_at_path(folder, 1) : Security{};
    if (access_granted(g_model->token, security, access, has_parent ? &parent : nullptr)) return true;
    note_denial(call, path, access);
    return false;
}

// The same for the object at `path`; true when nothing is there (the call
// itself then fails as it would).
bool granted_at_path(const std::wstring& path, bool follow, ACCESS_MASK access, const wchar_t* call) {
    const HANDLE object = open_object(path, follow);
    if (object == nullptr) return true;
    const bool granted = granted_on_handle(object, access, call);
    CloseHandle(object);
    return granted;
}

// When found comes back false the facts are all zero, so is_folder reads false and links reads 0.
ObjectFacts facts_at_path(const std::wstring& path, bool follow, bool& found) {
    ObjectFacts facts = {};
    const HANDLE object = open_object(path, follow);
    found = object != nullptr && facts_of(object, facts);
    if (object != nullptr) CloseHandle(object);
    return facts;
}

// Making `path` anew: the folder it goes into must grant adding to it, and
// an explicit label may not lie above the token's level.
bool may_create(const std::wstring& path, bool is_folder, const SECURITY_ATTRIBUTES* attributes, const wchar_t* call) {
    const std::wstring folder = folder_of(path);
    // Adding a folder and adding a file are separate rights on the parent. A path with no folder
    // part, such as a bare name, skips this question.
    if (!folder.empty() && !granted_at_path(folder, true, is_folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE, call)) {
        return false;
    }
    if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr &&
        !label_allowed(g_model->token, security_from_descriptor(attributes->lpSecurityDescriptor))) {
        // No right was asked for here, so ACCESS_SYSTEM_SECURITY marks the refusal: a denial line
        // ending in "1000000" means the label was too high.
        note_denial(call, path, ACCESS_SYSTEM_SECURITY);
        return false;
    }
    return true;
}

// What a new object at `path` was given, recorded under its id.
void record_new(const std::wstring& path, HANDLE made, bool is_folder, const SECURITY_ATTRIBUTES* attributes) {
    ObjectFacts facts;
    // Uses the handle from the creation when there is one. CreateDirectoryW gives none, so the new
    // folder is opened by path, and only that handle is closed here.
    const HANDLE object = made != nullptr ? made : open_object(path, false);
    const bool known = object != nullptr && facts_of(object, facts);
    if (made == nullptr && object != nullptr) CloseHandle(object);
    if (!known) return;
    const std::wstring folder = folder_of(path);
    const Security parent = folder.empty() ? profile_folder_security(g_model->token) : security_at_path(folder, 1);
    Security explicit_security;
    const bool has_explicit = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
    if (has_explicit) explicit_security = security_from_descriptor(attributes->lpSecurityDescriptor);
    const Security security =
        new_object_security(g_model->token, parent, is_folder, has_explicit ? &explicit_security : nullptr);
    Locked locked;
    // Assignment replaces a record left under the same id. The security is fixed from here on, so
    // a later move to another folder does not change it.
    g_model->objects[facts.key] = security;
}

// A file deleted through its last name takes its list with it (its id may
// be given to the next file made).
void forget_if_last_name(const ObjectFacts& facts) {
    // With two names left the file lives on under the other one and its record must stay; with one
    // name left the record goes.
    if (facts.links > 1) return;
    Locked locked;
    g_model->objects.erase(facts.key);
}

// What the handle was opened for. Wine checks that itself for most calls,
// but not for writing attributes, so the model checks every change it
// judges against it.
ACCESS_MASK handle_access(HANDLE handle) {
    struct {
        ULONG attributes;
        ACCESS_MASK granted_access;
        ULONG rest[10];
    } basic = {};
    if (g_model->real.nt_query_object == nullptr ||
        g_model->real.nt_query_object(handle, 0 /* ObjectBasicInformation */, &basic, sizeof basic, nullptr) < 0) {
        return ~ACCESS_MASK{0};  // unknown: not judged
    }
    return basic.granted_access;
}

bool handle_allows(HANDLE handle, ACCESS_MASK needed, const wchar_t* call) {
    // Every needed bit must be present. A handle opened with only FILE_WRITE_ATTRIBUTES (0x100)
    // fails for DELETE (0x10000), because the two share no bit.
    if ((handle_access(handle) & needed) == needed) return true;
    note_denial(call, final_path(handle), needed);
    return false;
}

// What a change through a handle needs the handle to have been opened for,
// by the system's own numbering of the change.
ACCESS_MASK access_for_change(ULONG nt_class) {
    switch (nt_class) {
        case kNtBasicInformation:
            return FILE_WRITE_ATTRIBUTES;
        case kNtRenameInformation:
        case kNtRenameInformationEx:
        case kNtDispositionInformation:
        case kNtDispositionInformationEx:
            return DELETE;
        default:
            // Zero means that the model does not judge this change, and callers skip the handle
            // check for it.
            return 0;
    }
}

// Translates the Win32 class numbers into the native ones, so both ways of changing a file share
// access_for_change. An unlisted class gives 0, for which no right is needed.
ULONG nt_class_of(FILE_INFO_BY_HANDLE_CLASS kind) {
    switch (static_cast<int>(kind)) {
        case FileBasicInfo:
            return kNtBasicInformation;
        case FileRenameInfo:
            return kNtRenameInformation;
        case 22:  // FileRenameInfoEx
            return kNtRenameInformationEx;
        case FileDispositionInfo:
            return kNtDispositionInformation;
        case 21:  // FileDispositionInfoEx
            return kNtDispositionInformationEx;
        default:
            return 0;
    }
}

// ---- The replacements -------------------------------------------------------

HANDLE WINAPI model_create_file(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES attributes,
                                DWORD disposition, DWORD flags, HANDLE template_file) {
    if (g_model->unchecked)
        return g_model->real.create_file(path, access, sharing, attributes, disposition, flags, template_file);
    // The probe must reach the same object as the real open, so it follows a link exactly when the
    // caller's flags do.
    const bool follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0;
    const HANDLE existing = open_object(path, follow);
    if (existing != nullptr) {
        // CreateFileW asks for these two on every open.
        ACCESS_MASK asked = access | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
        if (flags & FILE_FLAG_DELETE_ON_CLOSE) asked |= DELETE;
        // CREATE_NEW on an existing file is not judged: the real call fails by itself, and the
        // caller gets that error instead of access denied.
        const bool granted = disposition == CREATE_NEW || granted_on_handle(existing, asked, L"CreateFileW");
        CloseHandle(existing);
        if (!granted) {
            // Set last, just before returning, because the model's own file calls can change the
            // thread's last error.
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return g_model->real.create_file(path, access, sharing, attributes, disposition, flags, template_file);
    }
    // Nothing is there yet, so these three dispositions would make a file and need the folder's
    // consent. The others go on to the real call, which reports the missing file.
    const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    if (creates && !may_create(path, false, attributes, L"CreateFileW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = g_model->real.create_file(path, access, sharing, attributes, disposition, flags, template_file);
    // Recorded only after the real call succeeded, since the file id does not exist before that.
    if (creates && file != INVALID_HANDLE_VALUE) record_new(path, file, false, attributes);
    return file;
}

BOOL WINAPI model_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    if (g_model->unchecked) return g_model->real.create_directory(path, attributes);
    bool found = false;
    // Only whether something is there matters. If so, the check is skipped and the real call fails
    // with its own error.
    facts_at_path(path, false, found);
    if (!found && !may_create(path, true, attributes, L"CreateDirectoryW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const BOOL made = g_model->real.create_directory(path, attributes);
    if (made) record_new(path, nullptr, true, attributes);
    return made;
}

BOOL WINAPI model_create_hard_link(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES attributes) {
    if (g_model->unchecked) return g_model->real.create_hard_link(link, existing, attributes);
    // The system's link call opens the existing file for writing its
    // attributes before it links it.
    if (!granted_at_path(existing, false, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, L"CreateHardLinkW") ||
        !may_create(link, false, nullptr, L"CreateHardLinkW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // No record is made for the new name: it has the id of the existing file and so finds that
    // file's security.
    return g_model->real.create_hard_link(link, existing, attributes);
}

BOOL WINAPI model_move_file_ex(LPCWSTR from, LPCWSTR to, DWORD flags) {
    // No target: a deletion left for the next restart, which nothing here asks for.
    if (g_model->unchecked || to == nullptr) return g_model->real.move_file_ex(from, to, flags);
    bool found = false;
    // If the source is missing nothing is judged, and the real call reports the error. Otherwise
    // its kind decides which right the target folder must give.
    const ObjectFacts source = facts_at_path(from, false, found);
    if (found) {
        bool target_found = false;
        facts_at_path(to, false, target_found);
        // Up to three consents are needed: deleting the source name, deleting the target if it is
        // to be replaced, and adding to the target folder. An existing target without
        // MOVEFILE_REPLACE_EXISTING is left for the real call to refuse.
        if (!granted_at_path(from, false, DELETE | SYNCHRONIZE, L"MoveFileExW") ||
            (target_found && (flags & MOVEFILE_REPLACE_EXISTING) &&
             !granted_at_path(to, false, DELETE, L"MoveFileExW")) ||
            (!folder_of(to).empty() &&
             !granted_at_path(folder_of(to), true, source.is_folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE,
                              L"MoveFileExW"))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return g_model->real.move_file_ex(from, to, flags);
}

BOOL delete_by_name(LPCWSTR path, PathCall real, const wchar_t* call) {
    if (g_model->unchecked) return real(path);
    bool found = false;
    // The id and the link count must be read now, because after the deletion there is no name left
    // to open.
    const ObjectFacts facts = facts_at_path(path, false, found);
    if (found && !granted_at_path(path, false, DELETE, call)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const BOOL deleted = real(path);
    if (deleted && found) forget_if_last_name(facts);
    return deleted;
}

BOOL WINAPI model_delete_file(LPCWSTR path) { return delete_by_name(path, g_model->real.delete_file, L"DeleteFileW"); }

BOOL WINAPI model_remove_directory(LPCWSTR path) {
    return delete_by_name(path, g_model->real.remove_directory, L"RemoveDirectoryW");
}

BOOL WINAPI model_set_attributes(LPCWSTR path, DWORD attributes) {
    if (g_model->unchecked) return g_model->real.set_attributes(path, attributes);
    if (!granted_at_path(path, true, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, L"SetFileAttributesW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return g_model->real.set_attributes(path, attributes);
}

// A listing opens its folder for listing.
bool may_list(LPCWSTR mask) {
    if (g_model->unchecked) return true;
    // The last part of the argument is a pattern, so folder_of leaves the folder to be listed:
    // "C:\a\*" gives "C:\a". A bare "*.txt" or "C:\*" gives an empty folder and is not judged.
    const std::wstring folder = folder_of(mask);
    return folder.empty() || granted_at_path(folder, true, FILE_LIST_DIRECTORY | SYNCHRONIZE, L"FindFirstFile");
}

HANDLE WINAPI model_find_first(LPCWSTR mask, LPWIN32_FIND_DATAW found) {
    if (!may_list(mask)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return g_model->real.find_first(mask, found);
}

HANDLE WINAPI model_find_first_ex(LPCWSTR mask, FINDEX_INFO_LEVELS level, LPVOID found, FINDEX_SEARCH_OPS search,
                                  LPVOID filter, DWORD flags) {
    if (!may_list(mask)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return g_model->real.find_first_ex(mask, level, found, search, filter, flags);
}

bool disposition_deletes(FILE_INFO_BY_HANDLE_CLASS kind, const void* information) {
    // The older class carries a yes or no, the extended one a set of flags whose lowest bit means
    // delete. Flags of 3 delete; flags of 0 or 2 do not.
    if (kind == FileDispositionInfo) return static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != 0;
    if (kind == kDispositionInfoEx) return (*static_cast<const DWORD*>(information) & 1) != 0;
    return false;
}

// Renames through a handle: the folder it goes into must grant adding to
// it (the handle's own delete right is Wine's to check).
bool may_rename(HANDLE entry, const FILE_RENAME_INFO* rename) {
    ObjectFacts facts;
    if (!facts_of(entry, facts)) return true;
    const ACCESS_MASK add = facts.is_folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE;
    // With a root handle the new name is relative to that folder, so the handle itself is asked
    // and the name is not parsed.
    if (rename->RootDirectory != nullptr) return granted_on_handle(rename->RootDirectory, add, L"FileRenameInfo");
    // FileNameLength counts bytes and the name need not end in a null, so the length is passed
    // explicitly: 20 bytes are 10 characters.
    const std::wstring target(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    const std::wstring folder = folder_of(target);
    return folder.empty() || granted_at_path(folder, true, add, L"FileRenameInfo");
}

BOOL WINAPI model_set_information(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
    if (g_model->unchecked) return g_model->real.set_information(entry, kind, information, size);
    // Two questions follow: whether the handle was opened with the right this change needs and,
    // for a rename, whether the target folder accepts the entry.
    const ACCESS_MASK needed = access_for_change(nt_class_of(kind));
    if ((needed != 0 && !handle_allows(entry, needed, L"SetFileInformationByHandle")) ||
        ((kind == FileRenameInfo || kind == kRenameInfoEx) &&
         !may_rename(entry, static_cast<const FILE_RENAME_INFO*>(information)))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ObjectFacts facts;
    // The facts are read before the change, and only for a deletion; otherwise they stay unset, so
    // deleting must be tested before they are used.
    const bool deleting = disposition_deletes(kind, information) && facts_of(entry, facts);
    const BOOL done = g_model->real.set_information(entry, kind, information, size);
    if (done && deleting) forget_if_last_name(facts);
    return done;
}

NTSTATUS NTAPI model_nt_create_file(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                    PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG file_attributes,
                                    ULONG sharing, ULONG disposition, ULONG options, PVOID extended,
                                    ULONG extended_length) {
    const NTSTATUS result =
        g_model->real.nt_create_file(handle, access, attributes, status, allocation, file_attributes, sharing,
                                     disposition, options, extended, extended_length);
    // The launcher opens only what exists through this call; that is what
    // is judged here, on the object the call reached.
    if (result < 0 || disposition != kNtOpenExisting || g_model->unchecked) return result;
    // Unlike CreateFileW, the native call adds no rights of its own, so only the caller's mask
    // counts, plus DELETE when the file is to go on close.
    const ACCESS_MASK asked = access | ((options & kNtDeleteOnClose) ? DELETE : 0);
    if (granted_on_handle(*handle, asked, L"NtCreateFile")) return result;
    CloseHandle(*handle);
    *handle = nullptr;
    return kAccessDenied;
}

NTSTATUS NTAPI model_nt_set_information_file(HANDLE entry, PIO_STATUS_BLOCK status, PVOID information, ULONG size,
                                             ULONG nt_class) {
    // Unchecked skips only the judgement. The part after this block still runs, so a deletion
    // drops its record in either case.
    if (!g_model->unchecked) {
        const ACCESS_MASK needed = access_for_change(nt_class);
        const bool renames = nt_class == kNtRenameInformation || nt_class == kNtRenameInformationEx;
        if ((needed != 0 && !handle_allows(entry, needed, L"NtSetInformationFile")) ||
            (renames && !may_rename(entry, static_cast<const FILE_RENAME_INFO*>(information)))) {
            return kAccessDenied;
        }
    }
    ObjectFacts facts;
    // Reading one byte serves both classes: the plain one starts with a one-byte boolean, the
    // extended one with little-endian flags whose lowest byte comes first.
    const bool deleting = (nt_class == kNtDispositionInformation || nt_class == kNtDispositionInformationEx) &&
                          (*static_cast<const BYTE*>(information) & 1) != 0 && facts_of(entry, facts);
    const NTSTATUS result = g_model->real.nt_set_information_file(entry, status, information, size, nt_class);
    if (result >= 0 && deleting) forget_if_last_name(facts);
    return result;
}

FARPROC WINAPI model_get_proc_address(HMODULE module, LPCSTR name) {
    const FARPROC found = g_model->real.get_proc_address(module, name);
    // Names, not ordinals (which fit in the low word of the pointer).
    const bool by_name = (reinterpret_cast<uintptr_t>(name) >> 16) != 0;
    if (found != nullptr && by_name && strcmp(name, "NtCreateFile") == 0) {
        // Saved before the replacement is handed out, so the pointer is set by the time
        // model_nt_create_file can be called.
        g_model->real.nt_create_file = reinterpret_cast<NtCreateFileCall>(found);
        return reinterpret_cast<FARPROC>(model_nt_create_file);
    }
    if (found != nullptr && by_name && strcmp(name, "NtSetInformationFile") == 0) {
        g_model->real.nt_set_information_file = reinterpret_cast<NtSetInformationFileCall>(found);
        return reinterpret_cast<FARPROC>(model_nt_set_information_file);
    }
    return found;
}

}  // namespace

AccessModelScope::AccessModelScope(bool elevated) {
    // The parentheses zero the plain members, so unchecked starts at 0 and the native pointers
    // start null. This must come before any patch, since the replacements read g_model.
    g_model = new ModelState();
    InitializeCriticalSection(&g_model->lock);
    g_model->token = process_token(elevated);
    Originals& real = g_model->real;
    // The originals are taken before any patch, so the model's own calls
    // never come back into it.
    real.create_file = CreateFileW;
    real.create_directory = CreateDirectoryW;
    real.create_hard_link = CreateHardLinkW;
    real.move_file_ex = MoveFileExW;
    real.delete_file = DeleteFileW;
    real.remove_directory = RemoveDirectoryW;
    real.set_attributes = SetFileAttributesW;
    real.find_first = FindFirstFileW;
    real.find_first_ex = FindFirstFileExW;
    real.set_information = SetFileInformationByHandle;
    real.get_proc_address = GetProcAddress;
    // May come back null; handle_access then treats every handle as having all rights.
    real.nt_query_object =
        reinterpret_cast<NtQueryObjectCall>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
    const std::pair<const char*, void*> replacements[] = {
        {"CreateFileW", reinterpret_cast<void*>(model_create_file)},
        {"CreateDirectoryW", reinterpret_cast<void*>(model_create_directory)},
        {"CreateHardLinkW", reinterpret_cast<void*>(model_create_hard_link)},
        {"MoveFileExW", reinterpret_cast<void*>(model_move_file_ex)},
        {"DeleteFileW", reinterpret_cast<void*>(model_delete_file)},
        {"RemoveDirectoryW", reinterpret_cast<void*>(model_remove_directory)},
        {"SetFileAttributesW", reinterpret_cast<void*>(model_set_attributes)},
        {"FindFirstFileW", reinterpret_cast<void*>(model_find_first)},
        {"FindFirstFileExW", reinterpret_cast<void*>(model_find_first_ex)},
        {"SetFileInformationByHandle", reinterpret_cast<void*>(model_set_information)},
        {"GetProcAddress", reinterpret_cast<void*>(model_get_proc_address)},
    };
    active_ = true;
    // One failed patch makes the whole scope inactive, but the loop goes on and tries the rest.
    for (const auto& replacement : replacements) {
        patches_.push_back(std::make_unique<ImportPatch>(replacement.first, replacement.second));
        if (!patches_.back()->active()) active_ = false;
    }
}

AccessModelScope::~AccessModelScope() {
    // Must come first: the replacements read g_model, so they may not be reachable once it is
    // deleted.
    patches_.clear();
    DeleteCriticalSection(&g_model->lock);
    delete g_model;
    g_model = nullptr;
}

// A counter, not a switch, so uses can nest: it goes 0, 1, 2, and after the inner one ends 1 still
// means unchecked. It holds for all threads, and files made meanwhile through CreateFileW are not
// recorded.
AccessModelScope::Unchecked::Unchecked() { InterlockedIncrement(&g_model->unchecked); }
AccessModelScope::Unchecked::~Unchecked() { InterlockedDecrement(&g_model->unchecked); }

std::vector<std::wstring> AccessModelScope::denials() const {
    Locked locked;
    // Returns a copy, made before the lock is released, so the caller can walk it while other
    // threads add denials.
    return g_model->denials;
}

std::string describe_denials(const AccessModelScope& scope) {
    std::string text;
    for (const std::wstring& line : scope.denials()) {
        // The result is plain ASCII for test messages. Any other character becomes a question
        // mark, so a path containing é (0xE9) shows "?" there.
        for (wchar_t c : line)
            text += c < 0x80 ? static_cast<char>(c) : '?';
        text += '\n';
    }
    return text.empty() ? "no denials" : text;
}
