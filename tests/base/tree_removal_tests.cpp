// The long-path walk that removes a tree without following links, and the
// measure that tells when the shell's removal request must not be made: the
// shell's MAX_PATH limit, paths well past it, read-only entries, and the
// path forms the walk refuses or normalises; and, under the model of
// Windows' access check, what a removal may ask for, a root it cannot open,
// and files moved aside through their handles.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <string>
#include <vector>

#include "base/tree_removal.h"
#include "tests/support/access_seams.h"
#include "tests/support/temp_tree.h"
#include "tests/support/token_sid.h"

TEST(TreeRemoval, MeasuresPathsAsTheShellWouldSeeThem) {
    const std::wstring root = make_fresh_folder(temp_folder(), L"tree_removal_test_measure");
    ASSERT_FALSE(root.empty());
    // The longest path the shell's MAX_PATH buffers still take with "\*" behind it.
    const size_t room = MAX_PATH - 1 - 2 - root.size() - 1;
    ASSERT_TRUE(write_file(root + L"\\" + std::wstring(room, L'f'), "x"));
    EXPECT_FALSE(tree_is_unsafe_for_shell(root.c_str()));
    ASSERT_TRUE(write_file(root + L"\\sub\\" + std::wstring(room - 4 + 1, L'g'), "x"));
    EXPECT_TRUE(tree_is_unsafe_for_shell(root.c_str()));
    remove_tree_without_following_links(root.c_str());
    EXPECT_FALSE(exists(root));
}

TEST(TreeRemoval, RemovesAWholeTreeInOnePass) {
    // Folders and files side by side on every level, some read-only, some
    // paths well past MAX_PATH: one walk must leave nothing.
    const std::wstring root = make_fresh_folder(temp_folder(), L"tree_removal_test_walk");
    ASSERT_FALSE(root.empty());
    std::wstring level = root;
    for (int depth = 0; depth < 4; ++depth) {
        for (const wchar_t* name : {L"a.txt", L"m.txt", L"z.txt"}) ASSERT_TRUE(write_file(level + L"\\" + name, "x"));
        ASSERT_TRUE(write_file(level + L"\\empty\\..keep", "x"));
        ASSERT_TRUE(write_file(level + L"\\ro.txt", "x", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(write_file(level + L"\\b_side\\f.txt", "x"));
        ASSERT_TRUE(write_file(level + L"\\y_side\\f.txt", "x"));
        level += L"\\" + std::wstring(80, static_cast<wchar_t>(L'k' + depth));
    }
    ASSERT_TRUE(write_file(level + L"\\last.txt", "x"));
    ASSERT_GT(level.size(), 330u);
    remove_tree_without_following_links(root.c_str());
    EXPECT_FALSE(exists(root));
    delete_tree_for_tests(root);
}

TEST(TreeRemoval, RefusesDriveRootsAndRelativeOddities) {
    // A bare drive root is never walked: nothing is deleted and nothing measured.
    EXPECT_FALSE(tree_is_unsafe_for_shell(L"C:\\"));
    EXPECT_FALSE(tree_is_unsafe_for_shell(L"\\\\.\\C:\\x"));
    const std::wstring root = make_fresh_folder(temp_folder(), L"tree_removal_test_forms");
    ASSERT_TRUE(write_file(root + L"\\a\\b.txt", "x"));
    // Forward slashes and a trailing backslash are normalised before the walk.
    std::wstring odd = root + L"\\a\\..\\";
    for (auto& c : odd) {
        if (c == L'\\') c = L'/';
    }
    remove_tree_without_following_links(odd.c_str());
    EXPECT_FALSE(exists(root));
}

// --- Under the model of Windows' access check --------------------------------

namespace {

// Attributes with the protected list `entries` (SDDL access entries, "%U"
// standing for the current user's SID), kept for the process.
SECURITY_ATTRIBUTES* attributes_granting(const std::wstring& entries) {
    wchar_t* user = nullptr;
    const Sid sid = token_sid(TokenUser);
    if (!ConvertSidToStringSidW(sid.get(), &user)) return nullptr;
    std::wstring text = L"D:P" + entries;
    for (size_t at = text.find(L"%U"); at != std::wstring::npos; at = text.find(L"%U")) text.replace(at, 2, user);
    LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
}

bool make_file(const std::wstring& path, SECURITY_ATTRIBUTES* attributes, const std::string& bytes = "x") {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// Folder and file rights without attribute writing and without deleting
// what a folder holds: what is left is each entry's own delete right, and
// reading its attributes, which is all a removal may ask for.
constexpr wchar_t kFolderEntries[] = L"(A;;0x110087;;;%U)";  // list, add file, add folder, read attributes, delete
constexpr wchar_t kFileEntries[] = L"(A;;0x110083;;;%U)";    // read, write data, read attributes, delete

}  // namespace

TEST(TreeRemovalUnderWindowsLists, AsksForNothingButDeletingAndReadingAttributes) {
    ScratchFolder scratch(L"lists_removal");
    const AccessModelScope access;
    ASSERT_TRUE(access.active());
    SECURITY_ATTRIBUTES* folder_list = attributes_granting(kFolderEntries);
    SECURITY_ATTRIBUTES* file_list = attributes_granting(kFileEntries);
    ASSERT_TRUE(folder_list != nullptr && file_list != nullptr);
    const std::wstring root = scratch.path() + L"\\tree";
    std::wstring level = root;
    for (int depth = 0; depth < 3; ++depth) {
        ASSERT_TRUE(CreateDirectoryW(level.c_str(), folder_list));
        for (const wchar_t* name : {L"a.txt", L"b.txt"}) ASSERT_TRUE(make_file(level + L"\\" + name, file_list));
        level += L"\\sub";
    }
    remove_tree_without_following_links(root.c_str());
    EXPECT_FALSE(exists(root)) << describe_denials(access);
    EXPECT_TRUE(access.denials().empty()) << describe_denials(access);
}

// A tree whose top folder may not be opened for its removal is left as it
// is: nothing below it is deleted by name instead, though each file there
// would let itself be.
TEST(TreeRemovalUnderWindowsLists, ARootThatCannotBeOpenedIsLeftAlone) {
    ScratchFolder scratch(L"closed_root");
    const AccessModelScope access;
    ASSERT_TRUE(access.active());
    // The holder lets folders be made in it but not deleted from it; the
    // root lists and takes files but has no delete right of its own.
    SECURITY_ATTRIBUTES* holder_list = attributes_granting(L"(A;;0x100087;;;%U)");
    SECURITY_ATTRIBUTES* root_list = attributes_granting(L"(A;;0x100083;;;%U)");
    SECURITY_ATTRIBUTES* open_file = attributes_granting(L"(A;;FA;;;%U)");
    ASSERT_TRUE(holder_list != nullptr && root_list != nullptr && open_file != nullptr);
    const std::wstring holder = scratch.path() + L"\\holder", root = holder + L"\\tree";
    ASSERT_TRUE(CreateDirectoryW(holder.c_str(), holder_list));
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), root_list));
    ASSERT_TRUE(make_file(root + L"\\inside.txt", open_file));
    remove_tree_without_following_links(root.c_str());
    EXPECT_TRUE(is_file(root + L"\\inside.txt"));
    EXPECT_FALSE(access.denials().empty()) << "the root's open was not refused: the test shows nothing";
}

// Where the deletion that ignores a read-only attribute does not exist (it
// does not under Wine), the attribute is cleared to delete a read-only
// file, and put back where the file keeps another name.
TEST(TreeRemoval, ClearsReadOnlyToDeleteAndPutsItBackOnAFileWithAnotherName) {
    ScratchFolder scratch(L"read_only_removal");
    const std::wstring root = scratch.path() + L"\\tree", outside = scratch.path() + L"\\kept.txt";
    ASSERT_TRUE(write_file(root + L"\\single.txt", "x", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(write_file(outside, "shared", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkW((root + L"\\shared.txt").c_str(), outside.c_str(), nullptr));
    remove_tree_without_following_links(root.c_str());
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(read_whole_file(outside), "shared");
    EXPECT_NE(GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
        << "the attribute of a file that keeps another name was left cleared";
}

// A file that will not be deleted (here: read-only, and its list refuses
// clearing that, on a system without the deletion that ignores it; on
// Windows above all a file another run has loaded) is renamed through its
// own handle into the aside folder, which is made for it; the tree goes.
TEST(TreeRemovalUnderWindowsLists, WhatWillNotBeDeletedIsMovedAsideThroughItsHandle) {
    ScratchFolder scratch(L"moved_aside");
    const AccessModelScope access;
    ASSERT_TRUE(access.active());
    SECURITY_ATTRIBUTES* stubborn = attributes_granting(L"(A;;0x1300a9;;;%U)");  // read, run, delete
    ASSERT_NE(stubborn, nullptr);
    const std::wstring root = scratch.path() + L"\\tree", aside = scratch.path() + L"\\aside";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(write_file(root + L"\\plain.txt", "plain"));
    ASSERT_TRUE(make_file(root + L"\\stubborn.dll", stubborn, "loaded"));
    remove_tree_moving_aside(root.c_str(), aside.c_str());
    EXPECT_FALSE(exists(root));
    if (!exists(aside)) GTEST_SKIP() << "this system deleted the file outright: nothing needed moving";
    const std::vector<std::wstring> moved = names_in(aside);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_whole_file(aside + L"\\" + moved[0]), "loaded");
}
