// The long-path walk that removes a tree without following links, and the
// measure that tells when the shell's removal request must not be made: the
// shell's MAX_PATH limit, paths well past it, read-only entries, and the
// path forms the walk refuses or normalises.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/tree_removal.h"
#include "tests/support/temp_tree.h"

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
