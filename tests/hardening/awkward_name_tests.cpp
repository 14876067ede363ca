// Awkward names, end to end: entries whose names hold accented Latin, CJK
// and characters outside the Basic Multilingual Plane (surrogate pairs),
// blanks and dots inside, names that differ only in letter case, and a name
// of the longest length the format allows in a deep tree; unpacked below a
// temporary folder whose path holds non-ASCII characters and blanks, by a
// launcher that lies in such a folder too. Every file must be there with its
// exact name and bytes while the application runs, the application must be
// loaded from its exact path, and the folder must be gone afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/hardening/hardening_support.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr size_t kLongestName = 1023;  // code units, the most an entry name may hold
constexpr size_t kTemporaryFolderPadding = 150;
constexpr size_t kLeastDeepestPath = 1200;

// A name of exactly kLongestName code units: many levels of folders, one of
// them non-ASCII, and a file at the bottom.
std::wstring longest_deep_name() {
    std::wstring name = L"deep";
    for (int level = 0; name.size() < kLongestName - 40; ++level) {
        name += level == 7 ? L"\\\u00e9tage \u00e9" : L"\\level" + std::to_wstring(level);
    }
    name += L"\\bottom file ";
    name.append(kLongestName - name.size() - 4, L'z');
    return name + L".txt";
}

}  // namespace

TEST(AwkwardNames, EveryFileUnpacksWithItsExactNameAndBytesBelowANonAsciiTemporaryFolder) {
    const std::wstring main_library = L"biblioth\u00e8que \u00e9t\u00e9\\\u6570\u636e \U0001D11E.dll";
    const std::wstring deep = longest_deep_name();
    ASSERT_EQ(deep.size(), kLongestName);
    const std::vector<BundleEntry> entries = {
        {main_library, hardening_app_library()},
        {L"caf\u00e9\\na\u00efve r\u00e9sum\u00e9.txt", "accented"},
        {L"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt", "cjk"},
        {L"\U0001F600 smile\\\U0001D11E clef.bin", std::string("\0\x01\x02\xff", 4)},
        {L"with blank\\name  with  two  blanks.txt", "blanks"},
        {L"dots.in.the.name\\a.b.c.d.txt", "dots"},
        {L"odd\\..starts with dots.txt", "leading dots"},
        {L"odd\\ starts with a blank.txt", "leading blank"},
        // One name in two spellings: on a file system that ignores letter
        // case they are one file, which keeps its first spelling and the
        // later entry's bytes.
        {L"Case\\Mixed.txt", "first spelling"},
        {L"CASE\\mixed.TXT", "second spelling"},
        {deep, std::string(5000, 'd')},
    };
    const FileTree expected = {
        {main_library, hardening_app_library()},
        {L"caf\u00e9\\na\u00efve r\u00e9sum\u00e9.txt", "accented"},
        {L"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt", "cjk"},
        {L"\U0001F600 smile\\\U0001D11E clef.bin", std::string("\0\x01\x02\xff", 4)},
        {L"with blank\\name  with  two  blanks.txt", "blanks"},
        {L"dots.in.the.name\\a.b.c.d.txt", "dots"},
        {L"odd\\..starts with dots.txt", "leading dots"},
        {L"odd\\ starts with a blank.txt", "leading blank"},
        {L"Case\\Mixed.txt", "second spelling"},
        {deep, std::string(5000, 'd')},
    };

    const std::wstring base = make_private_folder(L"awkward");
    ASSERT_FALSE(base.empty());
    // Long, too, so that the deepest path comes near what the system allows
    // for a temporary folder (MAX_PATH) plus the longest name.
    const std::wstring temp_parent = base + L"\\" + std::wstring(kTemporaryFolderPadding, L't');
    const std::wstring temp = temp_parent + L"\\temp \u00fc \u6570\u636e \U0001D11E x";
    const std::wstring launcher_folder = base + L"\\ordner \u00e4 \u30d5";
    ASSERT_TRUE(CreateDirectoryW(temp_parent.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(launcher_folder.c_str(), nullptr));
    const std::wstring exe = launcher_folder + L"\\start \u00e9.exe";
    ASSERT_TRUE(make_launcher_with_bundle(exe, make_bundle(entries)));

    PausedLaunch run(exe, base, with_temp_folder(temp));
    ASSERT_TRUE(run.wait_until_running());
    const std::vector<std::wstring> unpack_folders = run_folders_in(temp);
    ASSERT_EQ(unpack_folders.size(), 1u);
    const std::wstring unpack_folder = temp + L"\\" + unpack_folders[0];
    EXPECT_EQ(run.library_path(), unpack_folder + L"\\" + main_library);
    EXPECT_GT(unpack_folder.size() + 1 + deep.size(), kLeastDeepestPath);
    const FileTree unpacked = read_tree(unpack_folder);
    for (const auto& [name, bytes] : expected) {
        const auto found = unpacked.find(name);
        if (found == unpacked.end()) {
            ADD_FAILURE() << "missing " << narrow(name);
        } else {
            EXPECT_EQ(found->second, bytes) << narrow(name);
        }
    }
    for (const auto& [name, bytes] : unpacked) EXPECT_EQ(expected.count(name), 1u) << "extra " << narrow(name);

    const ProcessResult result = run.finish();
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(temp), std::vector<std::wstring>{}) << "the unpack folder was not removed";
    delete_tree_for_tests(base);
}
