// The files and folders the tool makes for its own use beside an output:
// the temporary output renamed into place at the end, and the signing
// staging folder. The folder they go into may be one that other accounts can
// write (a shared build folder), so each is made new under a name nobody can
// guess, private to this user, and never entered, written or deleted through
// a link: whatever is already at the name is refused, not reused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace packer {

// `bytes` random bytes from the system's generator (getrandom(), on Windows
// BCryptGenRandom), in lower-case hex.
std::string random_hex(size_t bytes);

// `path` with ".<tag>-<32 hex digits>" added to its file name: a new name
// beside it on every call.
std::filesystem::path unguessable_name_beside(const std::filesystem::path& path, const char* tag);

// For the tests of hostile neighbours only: the next names come from
// `fixed` instead of the generator, so a test can plant something at them.
// Empty gives the generator back.
void use_fixed_private_names_for_tests(const std::string& fixed);

// A file made new (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; on Windows
// CREATE_NEW with an access list for this user only, without delete sharing
// so nobody renames it away meanwhile) beside `output`, written through the
// handle it was made with. Destroyed before commit(), it is removed, and
// only when the name still holds the file it made.
class PrivateFile {
public:
    // Throws a ToolError naming the file when anything is at the name.
    PrivateFile(const std::filesystem::path& output, const char* tag);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Throws an EnvironmentError naming the file.
    void write(const char* data, size_t size);

    // Flushes the file, gives it the permissions of `like` (or those of a
    // new file when `like` is empty: 0666 less the umask) and renames it to
    // `output`, replacing what is there (a link at `output` is replaced,
    // never followed).
    void commit(const std::filesystem::path& output, const std::filesystem::path& like);

private:
    void remove_if_ours();

    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
#endif
    bool committed_ = false;
};

// The user's own temporary folder (TMPDIR, TMP, TEMP or /tmp; on Windows the
// user's %TEMP%), for what the tool keeps to itself while it runs. Throws an
// EnvironmentError naming it when it is no folder or, on a Unix system, when
// others may write into it without its sticky bit: they could then rename a
// folder of this user's away and put their own at its name.
std::filesystem::path user_temporary_folder();

// A folder made new (mkdir, mode 0700; on Windows with an access list for
// this user only) beside `output`, held open while this lives (on Windows
// without delete sharing, so nobody renames it away or replaces it), and
// removed with everything in it when this goes, when the name still holds
// the folder it made. Throws a ToolError naming the folder when anything is
// at the name.
class PrivateFolder {
public:
    PrivateFolder(const std::filesystem::path& output, const char* tag);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
#ifdef _WIN32
    void* held_ = nullptr;
#else
    int held_ = -1;
#endif
};

}  // namespace packer
