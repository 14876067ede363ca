// The Windows-side tests' one set of file-system helpers: fresh folders
// under %TEMP%, files with given contents, listings, and a removal that is
// independent of the code under test (so a test cleans up even when that
// code is broken). Long paths are fine everywhere.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// %TEMP% without its trailing backslash.
std::wstring temp_folder();

// Whether %TEMP% holds an unpack folder of the default template
// ("onefile_<pid>_<time>") made by the launcher with process id `parent_id`.
bool has_unpack_folder_of(unsigned long parent_id);

// Makes a new empty folder "<parent>\<stem>_<pid>_<n>" and returns its path;
// empty when it cannot be made.
std::wstring make_fresh_folder(const std::wstring& parent, const std::wstring& stem);

// A fresh folder under %TEMP% for one test, removed with all it holds when
// the test's object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& stem = L"scratch");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Writes `bytes` to `path`, making the folders above it; true on success.
bool write_file(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The whole content of a file; empty when it cannot be read.
std::string read_whole_file(const std::wstring& path);

bool exists(const std::wstring& path);
bool is_directory(const std::wstring& path);
bool is_file(const std::wstring& path);

// The names directly inside `folder`, folders included, sorted.
std::vector<std::wstring> names_in(const std::wstring& folder);

// Every file below `root`, by its path relative to `root` ("\" between the
// parts, spelled as the file system reports it): names only, sorted; or
// with their bytes.
std::vector<std::wstring> files_below(const std::wstring& root);
using FileTree = std::map<std::wstring, std::string>;
FileTree read_tree(const std::wstring& root);

// Deletes a tree for the tests' own tidying: never enters links, clears
// read-only attributes.
void delete_tree_for_tests(const std::wstring& path);

// The "\\?\" form of a full drive path.
std::wstring long_form(const std::wstring& path);
