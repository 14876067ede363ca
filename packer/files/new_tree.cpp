#include "packer/files/new_tree.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

[[noreturn]] void refuse_existing(const fs::path& path) {
    throw ToolError("cannot create " + quoted(path) +
                    ": something is already at that name (left alone); extract makes its folder and files new");
}

[[noreturn]] void refuse_link(const fs::path& path) {
    throw ToolError("cannot enter " + quoted(path) + ": it is not the folder extract made (a link, or something put "
                    "in its place); nothing is written through it");
}

}  // namespace

#ifdef _WIN32

namespace {

std::string system_error_text(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// The folder at `path`, opened as it is (a link is not followed) and held:
// without delete sharing nobody renames it away or replaces it while it is
// open. Null when it is a link (or cannot be opened).
HANDLE hold_folder(const fs::path& path) {
    HANDLE folder = CreateFileW(path.c_str(),
                                FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,  // access
                                FILE_SHARE_READ | FILE_SHARE_WRITE,          // no delete sharing
                                nullptr,                                     // security
                                OPEN_EXISTING,                               // disposition
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(folder, &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        return nullptr;
    }
    return folder;
}

}  // namespace

NewTree::NewTree(const fs::path& root) : root_(root) {
    if (!CreateDirectoryW(root_.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) refuse_existing(root_);
        throw EnvironmentError("cannot create folder " + quoted(root_) + ": " + system_error_text(error));
    }
    HANDLE held = hold_folder(root_);
    if (held == nullptr) refuse_link(root_);
    held_folders_.push_back(held);
    made_folders_.push_back(root_);
}

void NewTree::begin_file(const fs::path& relative) {
    fs::path folder = root_;
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        bool made_here = false;
        for (const fs::path& made : made_folders_) made_here = made_here || made == folder;
        if (made_here) continue;
        // The folder above is held, so this name is made in the folder this
        // tree made, and nothing replaces it once it is held too.
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) refuse_existing(folder);
            throw EnvironmentError("cannot create folder " + quoted(folder) + ": " + system_error_text(error));
        }
        HANDLE held = hold_folder(folder);
        if (held == nullptr) refuse_link(folder);
        held_folders_.push_back(held);
        made_folders_.push_back(folder);
    }
    current_ = root_ / relative;
    // CREATE_NEW fails on any name that exists, a link included.
    HANDLE file = CreateFileW(current_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) refuse_existing(current_);
        throw EnvironmentError("cannot create " + quoted(current_) + ": " + system_error_text(error));
    }
    file_ = file;
}

void NewTree::write(const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file_, data, chunk, &written, nullptr) || written == 0) {
            throw EnvironmentError("cannot write " + quoted(current_) + ": " + system_error_text(GetLastError()));
        }
        data += written;
        size -= written;
    }
}

void NewTree::end_file() {
    if (file_ == nullptr) return;
    const BOOL closed = CloseHandle(file_);
    file_ = nullptr;
    if (!closed) throw EnvironmentError("cannot write " + quoted(current_) + ": " + system_error_text(GetLastError()));
}

NewTree::~NewTree() {
    if (file_ != nullptr) CloseHandle(file_);
    // Only what this made is removed: the root is compared by identity
    // while it is still held.
    BY_HANDLE_FILE_INFORMATION made{};
    const bool known = !held_folders_.empty() && GetFileInformationByHandle(held_folders_.front(), &made);
    for (HANDLE held : held_folders_) CloseHandle(held);
    if (kept_ || !known) return;
    HANDLE now = hold_folder(root_);
    if (now == nullptr) return;
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool same = GetFileInformationByHandle(now, &facts) &&
                      facts.dwVolumeSerialNumber == made.dwVolumeSerialNumber &&
                      facts.nFileIndexHigh == made.nFileIndexHigh && facts.nFileIndexLow == made.nFileIndexLow;
    CloseHandle(now);
    std::error_code ignored;
    if (same) fs::remove_all(root_, ignored);
}

#else

NewTree::NewTree(const fs::path& root) : root_(root) {
    if (mkdir(root_.c_str(), 0777) != 0) {
        if (errno == EEXIST) refuse_existing(root_);
        throw EnvironmentError("cannot create folder " + quoted(root_) + ": " + std::strerror(errno));
    }
    root_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd_ < 0) refuse_link(root_);
    struct stat facts {};
    fstat(root_fd_, &facts);
    device_ = facts.st_dev;
    inode_ = facts.st_ino;
}

void NewTree::begin_file(const fs::path& relative) {
    // Each folder is made in, and opened relative to, the one above it, so a
    // link put at any name on the way is met as a link, never followed.
    int folder = root_fd_;
    fs::path shown = root_;
    auto close_folder = [&] {
        if (folder != root_fd_) close(folder);
    };
    for (const fs::path& part : relative.parent_path()) {
        shown /= part;
        if (mkdirat(folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            close_folder();
            throw EnvironmentError("cannot create folder " + quoted(shown) + ": " + std::strerror(error));
        }
        const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close_folder();
        if (next < 0) refuse_link(shown);
        folder = next;
    }
    current_ = root_ / relative;
    // O_EXCL with O_CREAT fails on any name that exists, a dangling link
    // included.
    file_fd_ = openat(folder, relative.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int error = errno;
    close_folder();
    if (file_fd_ < 0) {
        if (error == EEXIST || error == ELOOP) refuse_existing(current_);
        throw EnvironmentError("cannot create " + quoted(current_) + ": " + std::strerror(error));
    }
}

void NewTree::write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file_fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EnvironmentError("cannot write " + quoted(current_) + ": " + std::strerror(errno));
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void NewTree::end_file() {
    if (file_fd_ < 0) return;
    const int closed = close(file_fd_);
    file_fd_ = -1;
    if (closed != 0) throw EnvironmentError("cannot write " + quoted(current_) + ": " + std::strerror(errno));
}

NewTree::~NewTree() {
    if (file_fd_ >= 0) close(file_fd_);
    if (root_fd_ >= 0) close(root_fd_);
    if (kept_) return;
    // A folder swapped in at the name since is someone else's: left alone.
    // remove_all removes a link inside as the link, never what it names.
    struct stat now {};
    if (lstat(root_.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_dev != device_ || now.st_ino != inode_) {
        return;
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

#endif

}  // namespace packer
