/*
 * Makes, lists, reads and deletes files and folders through the wide Win32 calls. Callers pass
 * plain full paths, and the helpers add the long_form prefix just before a system call, so deep
 * trees may exceed MAX_PATH. The two tree readers share collect_tree, which walks down through
 * names_in, while deletion runs its own search so that it can stop at links. ScratchFolder joins
 * make_fresh_folder and delete_tree_for_tests into one lifetime.
 */
#include "tests/support/temp_tree.h"

#include <algorithm>
#include <atomic>

std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // The returned count leaves out the terminator and is 0 on failure, which gives an empty path.
    std::wstring path(buffer, n);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

bool has_unpack_folder_of(unsigned long parent_id) {
    // The underscore after the id keeps process 12 from matching onefile_123_5.
    const std::wstring pattern = temp_folder() + L"\\onefile_" + std::to_wstring(parent_id) + L"_*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

std::wstring make_fresh_folder(const std::wstring& parent, const std::wstring& stem) {
    // One counter serves every stem, and the process id keeps test programs running side by side
    // apart.
    static std::atomic<int> counter{0};
    for (;;) {
        std::wstring path = parent + L"\\" + stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(counter++);
        if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return path;
        // A name left by an earlier process with the same id just moves on to the next number; any
        // other error would repeat forever, so it ends the loop.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    }
}

std::wstring long_form(const std::wstring& path) {
    // An already prefixed path comes back unchanged, so applying this twice does no harm.
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    // The prefix turns off the system's path clean-up: forward slashes, "." and ".." are not
    // resolved, so the path must be full and use backslashes.
    return L"\\\\?\\" + path;
}

bool write_file(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    // Starting at index 3 skips the root of a drive path: C:\a\b\c.txt makes C:\a, then C:\a\b.
    // Failures are ignored because the folder may exist already; a real one shows when the file is
    // created.
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(long_form(path.substr(0, slash)).c_str(), nullptr);
    }
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

ScratchFolder::ScratchFolder(const std::wstring& stem) : path_(make_fresh_folder(temp_folder(), stem)) {}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) delete_tree_for_tests(path_);
}

std::string read_whole_file(const std::wstring& path) {
    // Sharing write access lets a test read a file that another handle still has open for writing.
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // A missing folder gives the same empty list as an empty one.
    HANDLE search = FindFirstFileW((long_form(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Files below `root` + `relative`, into `tree`, with their bytes or without.
void collect_tree(const std::wstring& root, const std::wstring& relative, bool with_bytes, FileTree& tree) {
    const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : names_in(folder)) {
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        // Folders get no entry of their own, so an empty one leaves no trace in the tree. A link
        // to a folder has the directory attribute too and is entered.
        if (is_directory(root + L"\\" + child)) {
            collect_tree(root, child, with_bytes, tree);
        } else {
            tree[child] = with_bytes ? read_whole_file(root + L"\\" + child) : std::string();
        }
    }
}

}  // namespace

std::vector<std::wstring> files_below(const std::wstring& root) {
    FileTree tree;
    collect_tree(root, L"", false, tree);
    std::vector<std::wstring> names;
    // The map iterates in key order, which is what makes the list sorted.
    for (const auto& file : tree) names.push_back(file.first);
    return names;
}

FileTree read_tree(const std::wstring& root) {
    FileTree tree;
    collect_tree(root, L"", true, tree);
    return tree;
}

void delete_tree_for_tests(const std::wstring& path) {
    const std::wstring long_path = long_form(path);
    const DWORD attributes = GetFileAttributesW(long_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Deleting a read-only file fails, so the attribute goes first.
    SetFileAttributesW(long_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(long_path.c_str());
        return;
    }
    // A link to a folder is removed itself below, and what it points to stays untouched.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Names are gathered and the search closed before anything is deleted, since an open
        // search handle can keep the folder from going away.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((long_path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        for (const auto& name : names) delete_tree_for_tests(path + L"\\" + name);
    }
    RemoveDirectoryW(long_path.c_str());
}
