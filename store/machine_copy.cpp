#include "store/machine_copy.h"

#include <stdlib.h>
#include <windows.h>

#include "base/admin_access.h"
#include "base/file_facts.h"
#include "base/final_path.h"
#include "base/late_bound.h"
#include "base/owned_handle.h"
#include "base/private_dir.h"
#include "base/tree_removal.h"
#include "base/wide_text.h"
#include "common/ascii_case.h"
#include "common/content_hash.h"
#include "common/decimal_text.h"
#include "common/machine_manifest.h"
#include "common/store_manifest.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"
#include "launcher/environment.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "unpack/entry_records.h"

namespace {

constexpr size_t kCopyPathCapacity = 4096;
constexpr wchar_t kExeSuffix[] = L".exe";
constexpr size_t kExeSuffixLength = 4;
constexpr wchar_t kPartialMark[] = L".partial-";
constexpr wchar_t kAsideMark[] = L".old-";
// A manifest is a few dozen bytes per file; anything near this is not ours.
constexpr DWORD kLargestManifest = 64u << 20;
// Owned by Administrators; Administrators and the local system may do
// anything, everyone may read and run (0x1200a9: FILE_GENERIC_READ |
// FILE_GENERIC_EXECUTE); protected from the entries of the folder above,
// and passed on to everything made inside.
constexpr DWORD kSddlRevision = 1;  // SDDL_REVISION_1 (sddl.h, which the lean headers leave out)
constexpr wchar_t kCopyAccess[] = L"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)";

struct CopyPaths {
    wchar_t folder[kCopyPathCapacity];    // the launcher's folder, by its final path
    wchar_t root[kCopyPathCapacity];      // folder\<stem>.onefile
    wchar_t copy[kCopyPathCapacity];      // root\<identity>
    wchar_t files[kCopyPathCapacity];     // copy\files
    wchar_t manifest[kCopyPathCapacity];  // copy\manifest.bin
    wchar_t staging[kCopyPathCapacity];   // folder\<stem>.onefile.partial-<pid>: a new copy's root
    wchar_t aside[kCopyPathCapacity];     // folder\<stem>.onefile.old-<pid>: the copy it replaces
};
// Seven long paths: kept out of the stack.
CopyPaths g_paths;
wchar_t g_scratch[kCopyPathCapacity];

bool append(wchar_t* path, const wchar_t* text) { return append_wide_if_fits(path, text, kCopyPathCapacity); }

bool append_ascii(wchar_t* path, const char* text) {
    wchar_t one[2] = {0, 0};
    for (; *text != '\0'; ++text) {
        one[0] = static_cast<unsigned char>(*text);
        if (!append(path, one)) return false;
    }
    return true;
}

bool set(wchar_t* path, const wchar_t* text) {
    path[0] = L'\0';
    return append(path, text);
}

// "\<stem>.onefile" for the launcher at `launcher_path`: its file name
// without ".exe".
bool append_root_name(wchar_t* path, const wchar_t* launcher_path) {
    const wchar_t* last = wcsrchr(launcher_path, L'\\');
    const wchar_t* name = last != nullptr ? last + 1 : launcher_path;
    size_t length = wcslen(name);
    if (length >= kExeSuffixLength && same_ignoring_ascii_case(name + length - kExeSuffixLength, kExeSuffix)) {
        length -= kExeSuffixLength;
    }
    if (!append(path, L"\\")) return false;
    const size_t at = wcslen(path);
    if (at + length + 1 > kCopyPathCapacity) return false;
    for (size_t i = 0; i < length; ++i) path[at + i] = name[i];
    path[at + length] = L'\0';
    return append_ascii(path, kMachineCopySuffix);
}

// Opens a folder as it is (a link is not followed), sharing everything but
// its deletion: while held it can be neither renamed away nor deleted.
HANDLE open_folder(const wchar_t* path, DWORD follow) {
    return CreateFileW(path,                                                       // file name
                       FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,  // access
                       FILE_SHARE_READ | FILE_SHARE_WRITE,                         // no delete sharing
                       nullptr,                                                    // security
                       OPEN_EXISTING,                                              // disposition
                       FILE_FLAG_BACKUP_SEMANTICS | follow,                        // a folder
                       nullptr);                                                   // template
}

bool is_plain_folder(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(folder, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A folder on the copy's path: a folder, no link, reached at its own final
// path (no junction anywhere above leads elsewhere), that only
// administrators can change. With `hold`, its handle stays open for the
// rest of the process.
bool admin_folder(const wchar_t* path, bool hold) {
    OwnedHandle folder(open_folder(path, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!folder.valid() || !is_plain_folder(folder.get())) return false;
    if (!final_path_of(folder.get(), g_scratch, kCopyPathCapacity) || !same_path(g_scratch, path)) return false;
    if (!only_admins_may_change(admin_access_of(folder.get(), path))) return false;
    if (hold) folder.release();
    return true;
}

// Every path of the copy, from the final path of the launcher's folder: a
// link on the way to the launcher leads where it leads now, and nothing
// later can redirect what is reached from there.
bool make_copy_paths(const wchar_t* launcher_path) {
    if (!set(g_scratch, launcher_path)) return false;
    wchar_t* last = wcsrchr(g_scratch, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';
    {
        OwnedHandle folder(open_folder(g_scratch, 0));
        if (!folder.valid() || !final_path_of(folder.get(), g_paths.folder, kCopyPathCapacity)) return false;
    }
    char identity[17];
    identity_folder_name(bundle_identity(), identity);
    wchar_t pid[24];
    format_decimal(static_cast<int64_t>(GetCurrentProcessId()), pid, 24);
    return set(g_paths.root, g_paths.folder) && append_root_name(g_paths.root, launcher_path) &&
           set(g_paths.copy, g_paths.root) && append(g_paths.copy, L"\\") && append_ascii(g_paths.copy, identity) &&
           set(g_paths.files, g_paths.copy) && append(g_paths.files, L"\\") &&
           append_ascii(g_paths.files, kMachineFilesName) && set(g_paths.manifest, g_paths.copy) &&
           append(g_paths.manifest, L"\\") && append_ascii(g_paths.manifest, kMachineManifestName) &&
           set(g_paths.staging, g_paths.root) && append(g_paths.staging, kPartialMark) && append(g_paths.staging, pid) &&
           set(g_paths.aside, g_paths.root) && append(g_paths.aside, kAsideMark) && append(g_paths.aside, pid);
}

uint64_t file_time_value(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A file of the copy: a plain file of `size` bytes and `write_time`, at its
// own final path, that only administrators can change. With `bytes`, read
// whole onto the heap (for the manifest).
bool admin_file(const wchar_t* path, const ManifestEntry* expected, uint8_t** bytes, DWORD* size) {
    OwnedHandle file(CreateFileW(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) return false;
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
    const uint64_t length = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (expected != nullptr &&
        (length != expected->size || file_time_value(information.ftLastWriteTime) != expected->write_time)) {
        return false;
    }
    if (!final_path_of(file.get(), g_scratch, kCopyPathCapacity) || !same_path(g_scratch, path)) return false;
    if (!only_admins_may_change(admin_access_of(file.get(), path))) return false;
    if (bytes == nullptr) return true;
    if (length == 0 || length > kLargestManifest) return false;
    *size = static_cast<DWORD>(length);
    *bytes = static_cast<uint8_t*>(malloc(*size));
    DWORD read = 0;
    if (*bytes != nullptr && ReadFile(file.get(), *bytes, *size, &read, nullptr) && read == *size) return true;
    free(*bytes);
    *bytes = nullptr;
    return false;
}

// "<files>\<name>" into `path`.
bool copy_file_path(wchar_t* path, const wchar_t* files, const wchar_t* name) {
    return set(path, files) && append(path, L"\\") && append(path, name);
}

// Every folder between the copy's files and the entry `name`, checked once
// per run of entries in the same folder.
bool admin_entry_folders(const wchar_t* name, wchar_t* last_checked) {
    static wchar_t folder[kCopyPathCapacity];
    if (!copy_file_path(folder, g_paths.files, name)) return false;
    wchar_t* cut = wcsrchr(folder, L'\\');
    *cut = L'\0';
    if (same_path(folder, last_checked) || same_path(folder, g_paths.files)) return true;
    // From the files folder down, each folder of the name once.
    const size_t base = wcslen(g_paths.files);
    for (size_t at = base + 1;; ++at) {
        const wchar_t c = folder[at];
        if (c != L'\\' && c != L'\0') continue;
        folder[at] = L'\0';
        const bool admin = admin_folder(folder, false);
        folder[at] = c;
        if (!admin) return false;
        if (c == L'\0') break;
    }
    return set(last_checked, folder);
}

// The manifest's files, each as recorded and admin-only; the first one is
// the main entry.
bool copy_is_whole(const uint8_t* manifest, DWORD size) {
    uint64_t identity = 0;
    if (!machine_manifest_identity(manifest, size, identity) || identity != bundle_identity()) return false;
    ManifestReader reader;
    if (!manifest_open(reader, manifest + kMachineManifestHeaderSize, size - kMachineManifestHeaderSize)) return false;
    static wchar_t path[kCopyPathCapacity];
    static wchar_t last_checked[kCopyPathCapacity];
    last_checked[0] = L'\0';
    g_state.main_library_path[0] = L'\0';
    ManifestEntry entry;
    while (manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry)) {
        if (!copy_file_path(path, g_paths.files, g_state.entry_name) ||
            !admin_entry_folders(g_state.entry_name, last_checked) || !admin_file(path, &entry, nullptr, nullptr)) {
            g_state.main_library_path[0] = L'\0';
            return false;
        }
        if (g_state.main_library_path[0] == L'\0') {
            if (wcslen(path) >= kMainLibraryPathCapacity) return false;
            copy_wide_bounded(g_state.main_library_path, path, kMainLibraryPathCapacity);
        }
    }
    return g_state.main_library_path[0] != L'\0';
}

[[noreturn]] void fail_provisioning(const char* text, DWORD error) {
    remove_tree_without_following_links(g_paths.staging);
    print_system_error(text, static_cast<int32_t>(error));
    exit_process(kFatalExitCode);
}

[[noreturn]] void say_done(const char* before, const wchar_t* path) {
    stream_write_text(StdStream::Output, before);
    stream_write_wide(StdStream::Output, path);
    stream_write_text(StdStream::Output, "\n");
    stream_end_message(StdStream::Output);
    exit_process(0);
}

SECURITY_ATTRIBUTES* copy_attributes() {
    static SECURITY_ATTRIBUTES attributes;
    static bool made = false;
    if (made) return &attributes;
    using ConvertFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    ConvertFunction convert = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!look_up_system_function(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW", &convert) ||
        !convert(kCopyAccess, kSddlRevision, &descriptor, nullptr)) {
        return nullptr;
    }
    // Kept for the run, like the launcher's other access lists.
    attributes = {sizeof attributes, descriptor, FALSE};
    made = true;
    return &attributes;
}

// Makes every folder between `root` and the file `path`, each with the
// copy's access list (the owner is not inherited, so it is given).
bool make_folders_above(const wchar_t* root, wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    for (size_t at = wcslen(root) + 1; path[at] != L'\0'; ++at) {
        if (path[at] != L'\\') continue;
        path[at] = L'\0';
        const bool made = CreateDirectoryW(path, attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
        path[at] = L'\\';
        if (!made) return false;
    }
    return true;
}

bool content_matches(const wchar_t* path, uint64_t hash) {
    OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return false;
    ContentHash running;
    content_hash_begin(running);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), g_state.copy_buffer, kCopyBufferSize, &read, nullptr)) return false;
        if (read == 0) break;
        content_hash_update(running, g_state.copy_buffer, read);
        if (read < kCopyBufferSize) break;
    }
    return content_hash_end(running) == hash;
}

bool write_bytes(const wchar_t* path, const void* bytes, DWORD size, SECURITY_ATTRIBUTES* attributes) {
    OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, attributes, CREATE_NEW, 0, nullptr));
    DWORD written = 0;
    return file.valid() && WriteFile(file.get(), bytes, size, &written, nullptr) && written == size &&
           FlushFileBuffers(file.get());
}

// Decodes the bundle into the staging root's copy, the manifest last, then
// reads every file back against its hash. The error of the failing call,
// or ERROR_SUCCESS.
DWORD write_copy(SECURITY_ATTRIBUTES* attributes) {
    static wchar_t copy[kCopyPathCapacity];
    static wchar_t files[kCopyPathCapacity];
    static wchar_t path[kCopyPathCapacity];
    char identity[17];
    identity_folder_name(bundle_identity(), identity);
    if (!set(copy, g_paths.staging) || !append(copy, L"\\") || !append_ascii(copy, identity) || !set(files, copy) ||
        !append(files, L"\\") || !append_ascii(files, kMachineFilesName)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    if (!CreateDirectoryW(copy, attributes) || !CreateDirectoryW(files, attributes)) return GetLastError();
    ManifestWriter manifest;
    manifest_begin(manifest);
    DWORD error = ERROR_SUCCESS;
    while (error == ERROR_SUCCESS && read_entry_name()) {
        const uint64_t size = read_entry_size();
        if (!copy_file_path(path, files, g_state.entry_name)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        if (!make_folders_above(files, path, attributes)) {
            error = GetLastError();
            break;
        }
        OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, attributes, CREATE_NEW, 0, nullptr));
        if (!file.valid()) {
            error = GetLastError();
            break;
        }
        ContentHash hash;
        content_hash_begin(hash);
        for (uint64_t remaining = size; error == ERROR_SUCCESS && remaining > 0;) {
            const DWORD chunk = remaining < kCopyBufferSize ? static_cast<DWORD>(remaining)
                                                            : static_cast<DWORD>(kCopyBufferSize);
            payload_read(g_state.copy_buffer, chunk);
            content_hash_update(hash, g_state.copy_buffer, chunk);
            DWORD written = 0;
            if (!WriteFile(file.get(), g_state.copy_buffer, chunk, &written, nullptr) || written != chunk) {
                error = GetLastError();
            }
            remaining -= chunk;
        }
        if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) error = GetLastError();
        file.close();
        // The time is read once the file is closed, when it no longer changes.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (error == ERROR_SUCCESS && !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) error = GetLastError();
        if (error == ERROR_SUCCESS) {
            manifest_add(manifest, g_state.entry_name, size, content_hash_end(hash), file_time_value(data.ftLastWriteTime));
        }
    }
    payload_end_decoding();
    if (error == ERROR_SUCCESS && !manifest_finish(manifest)) error = ERROR_NOT_ENOUGH_MEMORY;
    if (error == ERROR_SUCCESS) {
        // What was written is what the bundle holds, before anyone runs it.
        ManifestReader reader;
        ManifestEntry entry;
        manifest_open(reader, manifest.bytes, manifest.size);
        while (error == ERROR_SUCCESS && manifest_next(reader, g_state.entry_name, kEntryNameCapacity, entry)) {
            if (!copy_file_path(path, files, g_state.entry_name) || !content_matches(path, entry.hash)) {
                error = ERROR_FILE_CORRUPT;
            }
        }
    }
    if (error == ERROR_SUCCESS) {
        uint8_t header[kMachineManifestHeaderSize];
        machine_manifest_header(bundle_identity(), header);
        uint8_t* whole = static_cast<uint8_t*>(malloc(kMachineManifestHeaderSize + manifest.size));
        if (whole == nullptr) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            for (size_t i = 0; i < kMachineManifestHeaderSize; ++i) whole[i] = header[i];
            for (size_t i = 0; i < manifest.size; ++i) whole[kMachineManifestHeaderSize + i] = manifest.bytes[i];
            if (!set(path, copy) || !append(path, L"\\") || !append_ascii(path, kMachineManifestName) ||
                !write_bytes(path, whole, static_cast<DWORD>(kMachineManifestHeaderSize + manifest.size),
                             attributes)) {
                error = GetLastError();
            }
            free(whole);
        }
    }
    manifest_release(manifest);
    return error;
}

bool process_is_running(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// What earlier provisioning runs that were killed left beside the launcher
// ("<root>.partial-<pid>", "<root>.old-<pid>"), once their process is gone.
void remove_leftovers() {
    static wchar_t pattern[kCopyPathCapacity];
    static wchar_t leftover[kCopyPathCapacity];
    if (!set(pattern, g_paths.root) || !append(pattern, L".*")) return;
    const wchar_t* root_name = wcsrchr(g_paths.root, L'\\') + 1;
    const size_t root_length = wcslen(root_name);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* mark = found.cFileName + root_length;
        const wchar_t* digits = nullptr;
        if (wcsncmp(mark, kPartialMark, wcslen(kPartialMark)) == 0) digits = mark + wcslen(kPartialMark);
        if (wcsncmp(mark, kAsideMark, wcslen(kAsideMark)) == 0) digits = mark + wcslen(kAsideMark);
        if (digits == nullptr) continue;
        const DecimalReading pid = read_decimal(digits);
        if (pid.out_of_range || pid.end == digits || *pid.end != L'\0') continue;
        if (process_is_running(static_cast<DWORD>(pid.value))) continue;
        if (set(leftover, g_paths.folder) && append(leftover, L"\\") && append(leftover, found.cFileName)) {
            remove_tree_without_following_links(leftover);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

[[noreturn]] void provision() {
    SECURITY_ATTRIBUTES* attributes = copy_attributes();
    if (attributes == nullptr) fail_provisioning(kProvisionFailed, GetLastError());
    if (!CreateDirectoryW(g_paths.staging, attributes)) fail_provisioning(kProvisionFailed, GetLastError());
    const DWORD error = write_copy(attributes);
    if (error != ERROR_SUCCESS) fail_provisioning(kProvisionFailed, error);
    // Published by one rename; an earlier copy moves aside first and goes
    // once nothing runs from it.
    const bool had_copy = !nothing_at(g_paths.root);
    if (had_copy && !MoveFileExW(g_paths.root, g_paths.aside, 0)) fail_provisioning(kProvisionFailed, GetLastError());
    if (!MoveFileExW(g_paths.staging, g_paths.root, 0)) {
        const DWORD rename_error = GetLastError();
        if (had_copy) MoveFileExW(g_paths.aside, g_paths.root, 0);
        fail_provisioning(kProvisionFailed, rename_error);
    }
    if (had_copy) remove_tree_without_following_links(g_paths.aside);
    say_done(kProvisionedBefore, g_paths.copy);
}

[[noreturn]] void remove_copy() {
    if (nothing_at(g_paths.root)) say_done(kNothingToRemoveBefore, g_paths.root);
    if (!MoveFileExW(g_paths.root, g_paths.aside, 0)) {
        print_system_error(kRemoveFailed, static_cast<int32_t>(GetLastError()));
        exit_process(kFatalExitCode);
    }
    remove_tree_without_following_links(g_paths.aside);
    if (!nothing_at(g_paths.aside)) {
        // A user still runs from it: what is left goes with the next
        // provisioning request's removal.
        print_system_error(kRemoveFailed, ERROR_SHARING_VIOLATION);
        exit_process(kFatalExitCode);
    }
    say_done(kRemovedBefore, g_paths.root);
}

}  // namespace

ProvisionRequest provision_request() {
    const wchar_t* value = env_get(kProvisionVariable);
    if (value == nullptr) return ProvisionRequest::None;
    if (same_ignoring_ascii_case(value, L"machine")) return ProvisionRequest::Machine;
    if (same_ignoring_ascii_case(value, L"remove")) return ProvisionRequest::Remove;
    return ProvisionRequest::Unknown;
}

void carry_out_provisioning(ProvisionRequest request, const wchar_t* launcher_path) {
    if (request == ProvisionRequest::Unknown) {
        stream_write_text(StdStream::Error, kProvisionUnknownBefore);
        stream_write_wide(StdStream::Error, env_get(kProvisionVariable));
        stream_write_text(StdStream::Error, kProvisionUnknownAfter);
        stream_end_message(StdStream::Error);
        exit_process(kFatalExitCode);
    }
    if (!running_elevated()) exit_with_message(kProvisionNotElevated);
    if (!make_copy_paths(launcher_path)) fail_provisioning(kProvisionFailed, GetLastError());
    // A copy in a folder a user can change could be replaced by that user
    // and then run by every other one.
    if (!admin_folder(g_paths.folder, true)) {
        stream_write_text(StdStream::Error, kProvisionWritableBefore);
        stream_write_wide(StdStream::Error, g_paths.folder);
        stream_write_text(StdStream::Error, kProvisionWritableAfter);
        stream_end_message(StdStream::Error);
        exit_process(kFatalExitCode);
    }
    remove_leftovers();
    if (request == ProvisionRequest::Remove) remove_copy();
    provision();
}

bool open_machine_copy(const wchar_t* launcher_path, wchar_t* files_folder, size_t capacity) {
    // One look by name first: most launchers have no copy beside them, and
    // their runs pay only this.
    if (!set(g_scratch, launcher_path)) return false;
    wchar_t* last = wcsrchr(g_scratch, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';
    if (!append_root_name(g_scratch, launcher_path) || nothing_at(g_scratch)) return false;

    if (!make_copy_paths(launcher_path)) return false;
    // Held from the launcher's folder down, so that none of them can be
    // renamed away and replaced while the application runs from them.
    if (!admin_folder(g_paths.folder, true) || !admin_folder(g_paths.root, true) || !admin_folder(g_paths.copy, true) ||
        !admin_folder(g_paths.files, true)) {
        return false;
    }
    uint8_t* manifest = nullptr;
    DWORD size = 0;
    if (!admin_file(g_paths.manifest, nullptr, &manifest, &size)) return false;
    const bool whole = copy_is_whole(manifest, size);
    free(manifest);
    if (!whole || wcslen(g_paths.files) + 1 > capacity) {
        g_state.main_library_path[0] = L'\0';
        return false;
    }
    copy_wide_bounded(files_folder, g_paths.files, capacity);
    payload_end_decoding();
    return true;
}
