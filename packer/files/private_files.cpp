/*
 * Makes temporary files and staging folders beside an output, under random names, and refuses a
 * name already taken. A PrivateFile is written through its open handle, and commit then renames it
 * over the output; without a commit its destructor removes it. A PrivateFolder is held open while
 * in use, and its destructor compares the folder's recorded identity with what the name holds
 * before removing it. Each PrivateFile also registers with remove_on_interrupt, which keeps one
 * path, so the newest file is the one covered.
 */
#include "packer/files/private_files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "packer/files/file_io.h"
#include "packer/files/platform.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// 128 bits: no one guesses the name, and no two runs meet.
constexpr size_t kNameRandomBytes = 16;

// When not empty, stands in for the random part of every name made here.
std::string g_fixed_name;

// Used when the name is taken, as a ToolError; other failures to create something are
// EnvironmentErrors. `what` is a noun for the message, such as "staging folder".
[[noreturn]] void refuse_existing(const fs::path& path, const char* what) {
    throw ToolError("cannot create the " + std::string(what) + " " + quoted(path) +
                    ": something is already at that name (left alone); the tool makes its own files new");
}

#ifdef _WIN32

// An access list that grants this user everything and nobody else anything,
// inherited by what is made inside. Built once per call; `sid` and `acl`
// keep the memory the descriptor points to.
struct PrivateSecurity {
    std::string user;  // TOKEN_USER and its SID
    std::string acl;
    // `attributes` points at this member, and this member points into `acl`, so the object must
    // not be copied or moved once built.
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ready = false;

    PrivateSecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        // Meant to fail: with no buffer it only reports the bytes needed in `size`.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        const BOOL got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!got) return;
        // Points into `user`, which must not be resized while `sid` is in use.
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // Room for the list header and one entry. The entry type already counts the first four
        // bytes of the SID, so the sum is slightly more than needed.
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        PACL list = reinterpret_cast<PACL>(acl.data());
        // The steps build on each other, and the first failure leaves `ready` false.
        // SE_DACL_PROTECTED keeps the parent folder's inheritable entries out of this list.
        if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
            !AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return;
        }
        // FALSE keeps handles opened with these attributes from being inherited by a child
        // process.
        attributes = {sizeof attributes, &descriptor, FALSE};
        ready = true;
    }
    SECURITY_ATTRIBUTES* get() { return ready ? &attributes : nullptr; }
};

std::string system_error_text(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

#endif

}  // namespace

// Gives two digits for each byte, so 16 bytes make 32 characters. A failing generator throws; no
// weaker source is tried.
std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(bytes),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw EnvironmentError("the system's random number generator failed");
    }
#else
    size_t got = 0;
    while (got < bytes) {
        // May be interrupted or return fewer bytes than asked, so the loop goes on from `got`.
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EnvironmentError(std::string("the system's random number generator failed: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
#endif
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : raw) {
        // The cast keeps the index from going negative for bytes from 0x80 up; 0xE3 gives "e3".
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// Appends to the last name instead of adding a path component: "app.bin" with tag "new" becomes
// "app.bin.new-" and 32 hex digits. The result lies in the output's own folder, so the later
// rename need not cross file systems.
fs::path unguessable_name_beside(const fs::path& path, const char* tag) {
    fs::path name = path;
    name += std::string(".") + tag + "-" + (g_fixed_name.empty() ? random_hex(kNameRandomBytes) : g_fixed_name);
    return name;
}

void use_fixed_private_names_for_tests(const std::string& fixed) {
    g_fixed_name = fixed;
}

#ifdef _WIN32

PrivateFile::PrivateFile(const fs::path& output, const char* tag) : path_(unguessable_name_beside(output, tag)) {
    // Must outlive the CreateFileW call, which reads the access list through pointers into it.
    PrivateSecurity security;
    // CREATE_NEW fails on any name that exists, a link included; without
    // FILE_SHARE_DELETE nobody renames or deletes it while it is open.
    HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, security.get(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Taken before anything else runs that could change the last error.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) refuse_existing(path_, "temporary file");
        throw EnvironmentError("cannot create " + quoted(path_) + ": " + system_error_text(error));
    }
    handle_ = handle;
    // Registered only once the file exists, so an interrupt cannot remove something found at the
    // name. The DELETE access asked for above is what later lets the file be renamed or deleted
    // through this handle.
    remove_on_interrupt(path_);
}

void PrivateFile::write(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three calls. A write of 0 bytes counts as a failure, which keeps the loop
        // from spinning.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
            throw EnvironmentError("cannot write " + quoted(path_) + ": " + system_error_text(GetLastError()));
        }
        data += written;
        size -= written;
    }
}

// Flushes first, so the output's name is not given to data still waiting in the cache. The second
// argument matters only to the POSIX body, which takes the mode from it.
void PrivateFile::commit(const fs::path& output, const fs::path&) {
    if (!FlushFileBuffers(handle_)) {
        throw EnvironmentError("cannot write " + quoted(path_) + ": " + system_error_text(GetLastError()));
    }
    // Renamed through the handle: the file renamed is the one written.
    const std::wstring target = fs::absolute(output).wstring();
    // The structure ends in the start of the name, so the rest needs extra bytes after it. Lengths
    // are in bytes: a target of 10 characters adds 20.
    std::string buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
    if (!SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        throw EnvironmentError("cannot rename " + quoted(path_) + " to " + quoted(output) + ": " +
                               system_error_text(GetLastError()));
    }
    // Set only after the rename succeeded; an exception before this leaves the destructor to
    // remove the temporary file.
    committed_ = true;
    CloseHandle(handle_);
    handle_ = nullptr;
    clear_remove_on_interrupt();
}

void PrivateFile::remove_if_ours() {
    if (handle_ == nullptr) return;
    // Deleted through the handle: only the file this run made.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Marks the file for deletion; it goes when the handle is closed just below.
    SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle_);
    handle_ = nullptr;
}

fs::path user_temporary_folder() {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) throw EnvironmentError("cannot find the temporary folder: " + error.message());
    return folder;
}

PrivateFolder::PrivateFolder(const fs::path& output, const char* tag) : path_(unguessable_name_beside(output, tag)) {
    PrivateSecurity security;
    if (!CreateDirectoryW(path_.c_str(), security.get())) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) refuse_existing(path_, "staging folder");
        throw EnvironmentError("cannot create the staging folder " + quoted(path_) + ": " + system_error_text(error));
    }
    // Held without delete sharing until the end: while the tool uses the
    // folder by its path, nobody renames it away and puts another there.
    HANDLE folder = CreateFileW(path_.c_str(),
                                FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,  // access
                                FILE_SHARE_READ | FILE_SHARE_WRITE,          // no delete sharing
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    // The handle was opened on the name itself, not on a link's target, so the attributes show
    // whether a link stands there now. Backup semantics are what let CreateFileW open a folder at
    // all.
    BY_HANDLE_FILE_INFORMATION facts{};
    if (folder == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(folder, &facts) ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const DWORD error = GetLastError();
        if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
        throw EnvironmentError("cannot hold the staging folder " + quoted(path_) + ": " + system_error_text(error));
    }
    device_ = facts.dwVolumeSerialNumber;
    // Joins the two halves of the file index: high 5 and low 7 give 21474836487. With the volume
    // number it identifies this folder for the destructor.
    inode_ = uint64_t{facts.nFileIndexHigh} << 32 | facts.nFileIndexLow;
    held_ = folder;
}

PrivateFolder::~PrivateFolder() {
    // What is inside goes while the folder is still held; the folder itself
    // once it is let go, and only while its name still holds it.
    std::error_code ignored;
    // An error turns the iterator into the end one, so the loop stops without an exception leaving
    // the destructor.
    for (fs::directory_iterator it(path_, ignored), end; it != end; it.increment(ignored)) {
        fs::remove_all(it->path(), ignored);
    }
    // This handle shares no delete access, so the folder could not be removed while it is open.
    if (held_ != nullptr) CloseHandle(held_);
    HANDLE folder = CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION facts{};
    // A link, another volume or another index at the name means it is not the folder made here,
    // and it stays.
    const bool same = GetFileInformationByHandle(folder, &facts) &&
                      (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      facts.dwVolumeSerialNumber == device_ &&
                      (uint64_t{facts.nFileIndexHigh} << 32 | facts.nFileIndexLow) == inode_;
    CloseHandle(folder);
    if (same) fs::remove_all(path_, ignored);
}

#else

PrivateFile::PrivateFile(const fs::path& output, const char* tag) : path_(unguessable_name_beside(output, tag)) {
    // O_EXCL with O_CREAT fails on any name that exists, a dangling link
    // included; O_NOFOLLOW says so for a link as well.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // EEXIST and ELOOP both mean the name was taken; other errors are the system's.
        if (errno == EEXIST || errno == ELOOP) refuse_existing(path_, "temporary file");
        throw EnvironmentError("cannot create " + quoted(path_) + ": " + std::strerror(errno));
    }
    // Taken from the descriptor, not the name, so it describes the file just made. commit and
    // remove_if_ours compare the name against it.
    struct stat facts {};
    fstat(fd_, &facts);
    device_ = facts.st_dev;
    inode_ = facts.st_ino;
    remove_on_interrupt(path_);
}

void PrivateFile::write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        // Interrupted before anything was written, so the same bytes are tried again. A short
        // write moves on by the count actually taken.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EnvironmentError("cannot write " + quoted(path_) + ": " + std::strerror(errno));
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// `like` is a file whose permissions the output should get; when it is empty or cannot be read,
// the mode is that of an ordinary new file. The order matters: mode, flush and close come before
// the name is checked and moved.
void PrivateFile::commit(const fs::path& output, const fs::path& like) {
    mode_t mode = 0;
    struct stat facts {};
    if (!like.empty() && stat(like.c_str(), &facts) == 0) {
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
        // becomes 0755.
        mode = facts.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so the second call puts it back. A mask of 022
        // turns 0666 into 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Until here the file has the 0600 it was made with, so others cannot open it while it is
    // being written.
    fchmod(fd_, mode);
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        throw EnvironmentError("cannot write " + quoted(path_) + ": " + std::strerror(errno));
    }
    fd_ = -1;
    // The name must still hold the file written: a file renamed away and
    // replaced meanwhile is not put in place of the output.
    struct stat now {};
    // lstat looks at the name itself; stat would follow a link put there.
    if (lstat(path_.c_str(), &now) != 0 || now.st_dev != device_ || now.st_ino != inode_) {
        throw EnvironmentError("cannot rename " + quoted(path_) + ": it was replaced while the tool wrote it");
    }
    // Replaces an existing output in one step, so a reader finds the old file or the new one, not
    // a partial one.
    if (rename(path_.c_str(), output.c_str()) != 0) {
        throw EnvironmentError("cannot rename " + quoted(path_) + " to " + quoted(output) + ": " + std::strerror(errno));
    }
    committed_ = true;
    clear_remove_on_interrupt();
}

// The file is found by name here, so its device and inode must match those recorded at creation
// before it is unlinked. This works with the descriptor already closed, as after a rename that
// failed.
void PrivateFile::remove_if_ours() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    struct stat now {};
    if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) unlink(path_.c_str());
}

fs::path user_temporary_folder() {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) throw EnvironmentError("cannot find the temporary folder: " + error.message());
    struct stat facts {};
    // stat follows links, so a temporary folder reached through a link is judged by its target.
    if (stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) {
        throw EnvironmentError("the temporary folder " + quoted(folder) + " is not a folder");
    }
    // Others who may write into it may also rename what is in it, unless
    // the sticky bit keeps each name to its owner (as /tmp has it).
    const bool others_write = (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (facts.st_uid != geteuid() && facts.st_uid != 0);
    // A folder of mode 1777 passes through its sticky bit, while 0777 or 0775 without it is
    // refused. 0755 passes when root or this user owns it; any other owner counts as someone who
    // can write.
    if (others_write && (facts.st_mode & S_ISVTX) == 0) {
        throw EnvironmentError("the temporary folder " + quoted(folder) + " can be written by others and has no "
                               "sticky bit, so what the tool keeps there could be swapped; set TMPDIR to a folder "
                               "of your own");
    }
    return folder;
}

PrivateFolder::PrivateFolder(const fs::path& output, const char* tag) : path_(unguessable_name_beside(output, tag)) {
    // mkdir fails on any existing name, a link included, so success means the folder is new. Mode
    // 0700 keeps other users out.
    if (mkdir(path_.c_str(), 0700) != 0) {
        if (errno == EEXIST) refuse_existing(path_, "staging folder");
        throw EnvironmentError("cannot create the staging folder " + quoted(path_) + ": " + std::strerror(errno));
    }
    held_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat facts {};
    if (held_ < 0 || fstat(held_, &facts) != 0) {
        // Saved because close and rmdir may overwrite errno before the message is built.
        const int error = errno;
        if (held_ >= 0) close(held_);
        // Removes an empty folder only, so nothing with contents is lost if the name changed
        // hands.
        rmdir(path_.c_str());
        errno = error;
        throw EnvironmentError("cannot hold the staging folder " + quoted(path_) + ": " + std::strerror(errno));
    }
    device_ = facts.st_dev;
    inode_ = facts.st_ino;
}

PrivateFolder::~PrivateFolder() {
    if (held_ >= 0) close(held_);
    // A folder swapped in at the name since is someone else's: left alone.
    // remove_all removes a link inside as the link, never what it names.
    struct stat now {};
    if (lstat(path_.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_dev != device_ || now.st_ino != inode_) {
        return;
    }
    // Errors are dropped because an exception must not leave a destructor; what cannot be removed
    // stays behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

#endif

// Does nothing after a commit, when the file already lives under the output's name. Otherwise the
// interrupt registration is cleared last, so it still stands while the file is being removed.
PrivateFile::~PrivateFile() {
    if (committed_) return;
    remove_if_ours();
    clear_remove_on_interrupt();
}

}  // namespace packer
