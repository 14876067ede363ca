// A folder the tool makes new for what a command writes out (extract's
// folder), and the folders and files inside it, each made new and entered
// without following a link. The place it goes may be one others can write,
// and a folder adopted or a name followed there would write where they chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packer {

class NewTree {
public:
    // Makes `root` new. Throws a ToolError when anything is already at the
    // name (a folder, empty or not, a file, a link: left as it is), an
    // EnvironmentError when it cannot be made.
    explicit NewTree(const std::filesystem::path& root);
    // Unless keep() was called, removes what this made, and only while the
    // root is still the folder it made.
    ~NewTree();
    NewTree(const NewTree&) = delete;
    NewTree& operator=(const NewTree&) = delete;

    // Starts the file `relative` (a relative path below the root), making
    // its folders as needed. Every folder is entered through the one above
    // it (on Windows: each folder this made is held open without delete
    // sharing, so nobody renames it away), and a link met on the way, or
    // anything already at the file's name, is refused with a ToolError
    // naming it. One file at a time; the previous one must have ended.
    void begin_file(const std::filesystem::path& relative);
    // Throws an EnvironmentError naming the file.
    void write(const char* data, size_t size);
    void end_file();

    // What was made stays.
    void keep() { kept_ = true; }

private:
    std::filesystem::path root_;
    std::filesystem::path current_;
    bool kept_ = false;
#ifdef _WIN32
    std::vector<void*> held_folders_;  // the root first
    std::vector<std::filesystem::path> made_folders_;
    void* file_ = nullptr;
#else
    int root_fd_ = -1;
    int file_fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
#endif
};

}  // namespace packer
