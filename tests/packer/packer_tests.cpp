// The packing tool, run as a program on folders made by the tests: bundles
// read back through the launcher's own reader, byte-identical repacks, the
// refusals, list and verify, and what is left on disk when a pack fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "packer/bundle/bundle_records.h"
#include "packer/bundle/pack.h"
#include "packer/files/file_name_case.h"
#include "packer/files/unicode_text.h"
#include "tests/packer/bundle_reader_harness.h"

#include "tests/packer/native_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kChecksumFlag = 0x04;

std::u16string u16(const std::string& utf8) {
    return packer::utf8_to_utf16(utf8).value();
}

// A fresh folder per test, removed afterwards.
class PackerTest : public testing::Test {
public:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        root_ = fs::path(ONEFILE_TEST_SCRATCH) / name;
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root_);
    }

    fs::path app() const { return root_ / "app"; }
    fs::path out(const std::string& name = "bundle.bin") const { return root_ / "out" / name; }

    void add(const std::string& relative, const std::string& bytes) { write_file(app() / relative, bytes); }

    // A folder with the kinds of files an application has.
    void make_typical_app() {
        add("main.dll", noise(70000, 1));
        add("python311.dll", noise(200000, 2) + std::string(100000, 'x'));
        add("lib/site/module.pyd", noise(5000, 3));
        add("lib/empty.txt", "");
        add("data/caf\xC3\xA9 \xE2\x82\xAC.txt", "unicode name\n");
        add("data/\xF0\x9F\x98\x80.bin", "astral name");  // one character, two code units
        add("data/settings.json", "{\"answer\": 42}\n");
    }

    ToolRun tool(const std::vector<std::string>& args) {
        fs::create_directories(root_ / "out");
        std::string command = shell_quote(ONEFILE_PACK_PATH);
        for (const std::string& arg : args) command += " " + shell_quote(arg);
        const fs::path out_file = root_ / "tool.out";
        const fs::path err_file = root_ / "tool.err";
        command += " >" + shell_quote(out_file.string()) + " 2>" + shell_quote(err_file.string()) + " </dev/null";
        ToolRun run;
        const int status = std::system(command.c_str());
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_file(out_file);
        run.err = read_file(err_file);
        fs::remove(out_file);
        fs::remove(err_file);
        return run;
    }

    ToolRun pack(const std::string& main_library, const std::vector<std::string>& options = {},
                 const std::string& bundle = "bundle.bin") {
        std::vector<std::string> args = {"pack", app().string(), main_library, "-o", out(bundle).string()};
        args.insert(args.end(), options.begin(), options.end());
        return tool(args);
    }

    // Everything in the output folder, to see that a failed pack left nothing.
    std::vector<std::string> output_folder_listing() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_ / "out")) names.push_back(item.path().filename().string());
        return names;
    }

    fs::path root_;
};

// What a folder should unpack to: main library first, then the rest sorted
// part by part on UTF-16 code units.
std::vector<ReadEntry> expected_typical_entries(const fs::path& app) {
    const std::vector<std::string> order = {
        "main.dll",
        "data/caf\xC3\xA9 \xE2\x82\xAC.txt",
        "data/settings.json",
        "data/\xF0\x9F\x98\x80.bin",  // a surrogate pair sorts after every character of the first plane
        "lib/empty.txt",
        "lib/site/module.pyd",
        "python311.dll",
    };
    std::vector<ReadEntry> entries;
    for (const std::string& name : order) {
        std::string stored = name;
        for (char& c : stored) {
            if (c == '/') c = '\\';
        }
        entries.push_back({u16(stored), read_file(app / name)});
    }
    return entries;
}

void expect_same_entries(const std::vector<ReadEntry>& actual, const std::vector<ReadEntry>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(packer::utf16_to_utf8(actual[i].name), packer::utf16_to_utf8(expected[i].name)) << "entry " << i;
        EXPECT_TRUE(actual[i].content == expected[i].content) << "content of entry " << i;
    }
}

// The layout around the frame: "KAY", the frame header, padding, trailer.
struct Layout {
    uint8_t frame_header_descriptor = 0;
    uint64_t window = 0;
    bool padding_is_zero = false;
    uint64_t trailer = 0;
};

Layout inspect_layout(const std::string& bundle) {
    Layout layout;
    ZSTD_frameHeader header;
    EXPECT_EQ(ZSTD_getFrameHeader(&header, bundle.data() + 3, bundle.size() - 3), 0u);
    layout.frame_header_descriptor = static_cast<uint8_t>(bundle[7]);
    layout.window = header.windowSize;
    const size_t frame = ZSTD_findFrameCompressedSize(bundle.data() + 3, bundle.size() - 3);
    EXPECT_FALSE(ZSTD_isError(frame));
    const size_t tail_start = 3 + frame;
    layout.padding_is_zero = true;
    for (size_t i = tail_start; i + kBundleTrailerSize < bundle.size(); ++i) layout.padding_is_zero &= bundle[i] == '\0';
    for (size_t i = 0; i < kBundleTrailerSize; ++i) {
        layout.trailer |= static_cast<uint64_t>(static_cast<uint8_t>(bundle[bundle.size() - kBundleTrailerSize + i])) << (8 * i);
    }
    EXPECT_LT(bundle.size() - kBundleTrailerSize - tail_start, 8u) << "more padding than alignment needs";
    return layout;
}

TEST_F(PackerTest, PackedFolderReadsBackThroughTheLaunchersReader) {
    make_typical_app();
    const std::vector<ReadEntry> expected = expected_typical_entries(app());
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool checksum;
    };
    const Case cases[] = {
        {"release level", {}, true},
        {"fast", {"--fast"}, true},
        {"no checksum", {"--no-checksum", "--level", "1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = pack("main.dll", c.options);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string bundle = read_file(out());
        ASSERT_GT(bundle.size(), 16u);
        EXPECT_EQ(bundle.substr(0, 3), "KAY");
        const Layout layout = inspect_layout(bundle);
        EXPECT_EQ((layout.frame_header_descriptor & kChecksumFlag) != 0, c.checksum);
        EXPECT_TRUE(layout.padding_is_zero);
        EXPECT_EQ(bundle.size() % 8, 0u);
        EXPECT_EQ(layout.trailer, bundle.size() - kBundleTrailerSize);
        expect_same_entries(read_entries_with_launcher_reader(bundle), expected);
    }
}

TEST_F(PackerTest, OrderIsMainLibraryThenPartByPartAndNotTheDirectoryOrder) {
    // Full-name order would put "a-b.txt" and "a.txt" before "a\z.txt"
    // (the backslash sorts after both); part by part, the folder "a" comes first.
    const std::vector<std::string> files = {"main.dll", "a/z.txt", "a-b.txt", "a.txt", "B.txt"};
    for (const std::string& file : files) add(file, file);
    ASSERT_EQ(pack("a.txt").exit_code, 0);
    const std::string first = read_file(out());

    // The same files created in the opposite order, in another folder.
    fs::remove_all(app());
    for (auto file = files.rbegin(); file != files.rend(); ++file) add(*file, *file);
    ASSERT_EQ(pack("a.txt", {}, "again.bin").exit_code, 0);
    EXPECT_TRUE(read_file(out("again.bin")) == first) << "packing the same files twice gave different bytes";

    std::vector<std::string> names;
    for (const ReadEntry& entry : read_entries_with_launcher_reader(first)) {
        names.push_back(packer::utf16_to_utf8(entry.name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt", "a\\z.txt", "a-b.txt", "main.dll"}));
}

TEST_F(PackerTest, PackingTwiceGivesIdenticalFiles) {
    make_typical_app();
    ASSERT_EQ(pack("main.dll").exit_code, 0);
    ASSERT_EQ(pack("main.dll", {}, "second.bin").exit_code, 0);
    EXPECT_TRUE(read_file(out()) == read_file(out("second.bin")));

    // Large enough for both compression workers to get a job; the fast level
    // keeps the test short.
    add("big.bin", noise(3 << 20, 9) + noise(3 << 20, 9));
    ASSERT_EQ(pack("main.dll", {"--fast"}, "big1.bin").exit_code, 0);
    ASSERT_EQ(pack("main.dll", {"--fast"}, "big2.bin").exit_code, 0);
    EXPECT_TRUE(read_file(out("big1.bin")) == read_file(out("big2.bin")));
}

TEST_F(PackerTest, NameOfExactly1023CodeUnitsIsPackedAndOneMoreIsRefused) {
    add("main.dll", "main");
    // Folders of 200 units each; the astral character counts as two units.
    const std::string folder(200, 'd');
    std::string longest = folder + "/" + folder + "/" + folder + "/" + folder + "/";  // 804 units
    std::string fitting = longest + std::string(219 - 2, 'f') + "\xF0\x9F\x98\x80";  // 804 + 219 = 1023
    add(fitting, "fits");
    ASSERT_EQ(u16(fitting).size(), 1023u);
    ToolRun run = pack("main.dll");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<ReadEntry> entries = read_entries_with_launcher_reader(read_file(out()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name.size(), 1023u);
    EXPECT_EQ(entries[1].content, "fits");

    fs::remove(out());
    add(longest + std::string(220, 'g'), "one unit too many");
    run = pack("main.dll");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("is 1024 UTF-16 code units long"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string(220, 'g')), std::string::npos) << "the message names the file: " << run.err;
    EXPECT_TRUE(output_folder_listing().empty());
}

TEST_F(PackerTest, RefusesWhatTheLauncherCannotUnpackNamingTheFile) {
    struct Case {
        const char* what;
        void (*make)(PackerTest&);
        std::string main_library;
        std::string message;  // part of the one error line
    };
    const Case cases[] = {
        {"main library not in the folder", [](PackerTest& t) { t.add("other.dll", "x"); }, "main.dll",
         "the main library 'main.dll' is not in"},
        {"main library with other letter case", [](PackerTest& t) { t.add("Main.dll", "x"); }, "main.dll",
         "there is 'Main.dll', which differs in letter case"},
        {"main library outside the folder", [](PackerTest& t) { t.add("main.dll", "x"); }, "../main.dll",
         "the main library '../main.dll' is not a plain relative path"},
        {"main library as an absolute path", [](PackerTest& t) { t.add("main.dll", "x"); }, "/main.dll",
         "the main library '/main.dll' is not a plain relative path"},
        {"main library with a drive", [](PackerTest& t) { t.add("main.dll", "x"); }, "C:main.dll",
         "the main library 'C:main.dll' is not a plain relative path"},
        {"main library is a folder", [](PackerTest& t) { t.add("lib/x.dll", "x"); }, "lib",
         "the main library 'lib' is not in"},
        {"main program not in the folder", [](PackerTest& t) { t.add("other.exe", "x"); }, "tool.EXE",
         "the main program 'tool.EXE' is not in"},
        {"name that is not UTF-8", [](PackerTest& t) { t.add("main.dll", "x"), t.add("bad\xFFname", "x"); },
         "main.dll", "bad\xFFname': its name is not valid UTF-8"},
        {"backslash inside a name", [](PackerTest& t) { t.add("main.dll", "x"), t.add("a\\b.txt", "x"); }, "main.dll",
         "a\\b.txt': the name has a character Windows does not allow"},
        {"colon, which would write a stream", [](PackerTest& t) { t.add("main.dll", "x"), t.add("data:x", "x"); },
         "main.dll", "data:x': the name has a character Windows does not allow"},
        {"device name", [](PackerTest& t) { t.add("main.dll", "x"), t.add("logs/Nul.txt", "x"); }, "main.dll",
         "logs/Nul.txt': a name component is a Windows device name"},
        {"device name with blanks before the dot", [](PackerTest& t) { t.add("main.dll", "x"), t.add("nul .txt", "x"); },
         "main.dll", "nul .txt': a name component is a Windows device name"},
        {"port zero", [](PackerTest& t) { t.add("main.dll", "x"), t.add("lpt0/readme", "x"); }, "main.dll",
         "lpt0/readme': a name component is a Windows device name"},
        {"trailing dot", [](PackerTest& t) { t.add("main.dll", "x"), t.add("notes.", "x"); }, "main.dll",
         "notes.': a name component ends in a dot or a space"},
        {"names that differ only in case", [](PackerTest& t) { t.add("main.dll", "x"), t.add("Data/a", "1"), t.add("data/A", "2"); },
         "main.dll", "differs only in letter case"},
        {"names that NTFS folds together beyond ASCII",
         [](PackerTest& t) { t.add("main.dll", "x"), t.add("\xC3\x84.txt", "1"), t.add("\xC3\xA4.txt", "2"); },
         "main.dll", "differs only in letter case"},
        {"folders that NTFS folds together beyond ASCII",
         [](PackerTest& t) { t.add("main.dll", "x"), t.add("\xD0\x94\xD0\xB0/\xD0\xB6", "1"), t.add("\xD0\xB4\xD0\x90/\xD0\x96", "2"); },
         "main.dll", "differs only in letter case"},
        {"file and folder of one name", [](PackerTest& t) { t.add("main.dll", "x"), t.add("LIB", "1"), t.add("lib/b", "2"); },
         "main.dll", "a folder of the same name holds"},
        {"link to a folder",
         [](PackerTest& t) {
             t.add("main.dll", "x"), t.add("real/a", "x");
             fs::create_directory_symlink(t.app() / "real", t.app() / "alias");
         },
         "main.dll", "alias': it is a link to a folder"},
        {"broken link",
         [](PackerTest& t) {
             t.add("main.dll", "x");
             fs::create_symlink(t.app() / "missing", t.app() / "dangling");
         },
         "main.dll", "dangling': it is a link to nothing"},
        {"named pipe",
         [](PackerTest& t) {
             t.add("main.dll", "x");
             ASSERT_EQ(mkfifo((t.app() / "pipe").c_str(), 0600), 0);
         },
         "main.dll", "pipe': it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app());
        fs::create_directories(app());
        c.make(*this);
        const ToolRun run = pack(c.main_library);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("onefile-pack: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_TRUE(output_folder_listing().empty());
    }
    // Not a folder at all.
    const ToolRun run = tool({"pack", (root_ / "nowhere").string(), "main.dll", "-o", out().string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("nowhere' is not a folder"), std::string::npos) << run.err;
}

TEST_F(PackerTest, LinkToAFileIsPackedAsACopyAndEmptyFoldersAreLeftOut) {
    add("main.dll", "main");
    add("real/lib.dll", "library bytes");
    fs::create_symlink(app() / "real" / "lib.dll", app() / "lib.dll");
    fs::create_directories(app() / "empty" / "nested");
    ASSERT_EQ(pack("main.dll").exit_code, 0);
    const std::vector<ReadEntry> entries = read_entries_with_launcher_reader(read_file(out()));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(packer::utf16_to_utf8(entries[1].name), "lib.dll");
    EXPECT_EQ(entries[1].content, "library bytes");
    EXPECT_EQ(packer::utf16_to_utf8(entries[2].name), "real\\lib.dll");
}

TEST_F(PackerTest, FailedPackLeavesAnEarlierBundleUntouchedAndNoTemporaryFile) {
    add("main.dll", "first");
    ASSERT_EQ(pack("main.dll").exit_code, 0);
    const std::string before = read_file(out());
    add("con", "device name");  // makes the next pack fail
    add("main.dll", "second");
    EXPECT_EQ(pack("main.dll").exit_code, 1);
    EXPECT_EQ(read_file(out()), before);
    EXPECT_EQ(output_folder_listing(), std::vector<std::string>{"bundle.bin"});

    // A target folder that does not exist: nothing is made anywhere.
    fs::remove(app() / "con");
    const ToolRun run = pack("main.dll", {}, "missing/bundle.bin");
    EXPECT_EQ(run.exit_code, 3);  // an output that cannot be written: the environment's class
    EXPECT_NE(run.err.find("cannot create"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out("missing")));
}

TEST_F(PackerTest, OutputInsideTheFolderIsRefusedAndAnEarlierOutputNamed) {
    add("main.dll", "x");
    // Written into the folder, this run's bundle would be packed by the next.
    for (const fs::path& inside : {app() / "bundle.bin", app() / "sub" / ".." / "b.bin", app() / "new" / "b.bin"}) {
        const ToolRun run = tool({"pack", app().string(), "main.dll", "-o", inside.string()});
        EXPECT_EQ(run.exit_code, 1) << inside;
        EXPECT_NE(run.err.find("is inside the folder being packed"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(inside));
    }
    // A folder next to it whose name starts the same is not inside.
    const fs::path beside = root_ / "app-out" / "bundle.bin";
    fs::create_directories(beside.parent_path());
    EXPECT_EQ(tool({"pack", app().string(), "main.dll", "-o", beside.string(), "--quiet"}).exit_code, 0);

    // An earlier bundle copied into the folder is packed, with a warning
    // naming it; an ordinary file that starts like one is not named.
    add("old/app.bin", read_file(beside));
    add("notes.txt", "KAY is a name, not a bundle");
    const ToolRun run = pack("main.dll", {"--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("warning: 'old\\app.bin' is a bundle or launcher made by"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("notes.txt"), std::string::npos) << run.err;
}

TEST_F(PackerTest, SummaryLineUnlessQuietAndNoProgressOffATerminal) {
    add("main.dll", noise(1000, 4));
    add("a.txt", std::string(3000, 'a'));
    ToolRun run = pack("main.dll");
    ASSERT_EQ(run.exit_code, 0);
    const uint64_t bundle_size = fs::file_size(out());
    EXPECT_EQ(run.err, "") << "no progress line when standard error is not a terminal";
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.out.find("packed 2 files, 4,000 bytes"), std::string::npos) << run.out;
    std::string size_text = std::to_string(bundle_size);
    for (int i = static_cast<int>(size_text.size()) - 3; i > 0; i -= 3) size_text.insert(static_cast<size_t>(i), ",");
    EXPECT_NE(run.out.find("bundle.bin: " + size_text + " bytes ("), std::string::npos) << run.out;

    run = pack("main.dll", {"--quiet"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(PackerTest, CommandLineMistakesExitWith2AndHelpDescribesTheCommands) {
    add("main.dll", "x");
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"unpack"},
        {"pack", app().string(), "main.dll"},                       // no -o
        {"pack", app().string(), "-o", out().string()},             // no main library
        {"pack", app().string(), "main.dll", "-o", out().string(), "--level", "0"},
        {"pack", app().string(), "main.dll", "-o", out().string(), "--level", "23"},
        {"pack", app().string(), "main.dll", "-o", out().string(), "--turbo"},
        {"list"},
        {"verify"},
        {"verify", out().string(), app().string(), "third"},
    };
    for (const auto& args : mistakes) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = tool(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(output_folder_listing().empty());

    const ToolRun help = tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* word : {"pack", "list", "verify", "--output", "--level", "--fast", "--no-checksum", "--quiet",
                             "1023", "progress"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
}

TEST_F(PackerTest, ListShowsEachEntryAndRefusesADamagedBundle) {
    make_typical_app();
    ASSERT_EQ(pack("main.dll").exit_code, 0);
    ToolRun run = tool({"list", out().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("         70,000  main.dll\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("              0  lib\\empty.txt\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  data\\caf\xC3\xA9 \xE2\x82\xAC.txt\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("7 entries, 375,039 bytes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 frame, checksummed"), std::string::npos) << run.out;

    // The second file is mostly noise stored as raw blocks, so a flipped byte
    // there is caught only by the checksum.
    std::string damaged = read_file(out());
    damaged[damaged.size() / 2] ^= 0x01;
    write_file(out("damaged.bin"), damaged);
    run = tool({"list", out("damaged.bin").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("damaged.bin' is damaged"), std::string::npos) << run.err;
    EXPECT_THROW(read_entries_with_launcher_reader(damaged), ReaderFailure);

    write_file(out("text.bin"), "KAX and then anything");
    run = tool({"list", out("text.bin").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("is not a bundle"), std::string::npos) << run.err;
}

TEST_F(PackerTest, VerifyFindsEveryDifferenceBetweenBundleAndFolder) {
    make_typical_app();
    ASSERT_EQ(pack("main.dll").exit_code, 0);
    ToolRun run = tool({"verify", out().string(), app().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("7 files, main entry 'main.dll'"), std::string::npos) << run.out;

    std::string changed = read_file(app() / "python311.dll");
    changed[123456] ^= 0x20;
    write_file(app() / "python311.dll", changed);
    add("lib/site/module.pyd", "shorter");
    add("new.txt", "added");
    fs::remove(app() / "data" / "settings.json");
    run = tool({"verify", out().string(), app().string()});
    EXPECT_EQ(run.exit_code, 1);
    for (const char* difference :
         {"'python311.dll' differs from the folder's file at byte 123456", "'lib\\site\\module.pyd' has 5000 bytes in the bundle and 7 in the folder",
          "'new.txt' is in the folder but not in the bundle", "'data\\settings.json' is in the bundle but not in the folder",
          "(4 differences)"}) {
        EXPECT_NE(run.err.find(difference), std::string::npos) << difference << "\n" << run.err;
    }
}

TEST(EntryStreamParser, PiecesOfAnySizeGiveTheSameEntries) {
    std::string stream;
    packer::append_entry_head(stream, u"main.dll", 5);
    stream += "12345";
    packer::append_entry_head(stream, u"empty", 0);
    packer::append_entry_head(stream, u"a\\b", 3);
    stream += "xyz";
    packer::append_end_of_list(stream);
    stream += "ignored";
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        packer::EntryStreamParser parser;
        std::vector<std::pair<std::u16string, std::string>> entries;
        size_t after_end = 0;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data()) + at;
            size_t count = std::min(piece, stream.size() - at);
            for (;;) {
                const packer::ParseStep step = packer::parse_entry_stream(parser, bytes, count);
                bytes += step.consumed;
                count -= step.consumed;
                if (step.event == packer::ParseEvent::NeedMore) break;
                if (step.event == packer::ParseEvent::EndOfList) {
                    after_end += count;
                    break;
                }
                ASSERT_NE(step.event, packer::ParseEvent::Error);
                if (step.event == packer::ParseEvent::EntryBegin) entries.push_back({parser.name, ""});
                if (step.event == packer::ParseEvent::Content) {
                    entries.back().second.append(reinterpret_cast<const char*>(step.content), step.content_size);
                }
            }
        }
        EXPECT_EQ(entries, (std::vector<std::pair<std::u16string, std::string>>{
                               {u"main.dll", "12345"}, {u"empty", ""}, {u"a\\b", "xyz"}}));
        EXPECT_EQ(after_end, 7u);
        EXPECT_EQ(parser.offset, stream.size() - 7);
    }
}

TEST(EntryStreamParser, NameLongerThanTheLauncherReadsIsAnError) {
    std::string stream;
    packer::append_entry_head(stream, std::u16string(1024, u'n'), 0);
    packer::EntryStreamParser parser;
    packer::ParseStep step = packer::parse_entry_stream(parser, reinterpret_cast<const uint8_t*>(stream.data()),
                                                        stream.size());
    EXPECT_EQ(step.event, packer::ParseEvent::Error);
    EXPECT_NE(parser.error.find("longer than 1023"), std::string::npos);
}

TEST(WindowLog, SmallestWindowThatHoldsTheStreamWithinTheLevelsWindow) {
    struct Case {
        uint64_t bytes;
        int level, log;
    } cases[] = {
        {0, 19, 10}, {1024, 19, 10}, {1025, 19, 11}, {uint64_t{1} << 20, 19, 20},
        {uint64_t{1} << 23, 19, 23}, {(uint64_t{1} << 23) + 1, 19, 23}, {uint64_t{1} << 40, 19, 23},  // level 19: 8 MiB
        {uint64_t{1} << 40, 3, 21},                                                                 // level 3: 2 MiB
        {(uint64_t{1} << 27) - 1, 22, 27}, {uint64_t{1} << 27, 22, 27}, {uint64_t{1} << 40, 22, 27},  // never past 2^27
    };
    for (const Case& c : cases) EXPECT_EQ(packer::window_log_for(c.bytes, c.level), c.log) << c.bytes << " " << c.level;
}

TEST(NameConversion, Utf8IsCheckedStrictly) {
    EXPECT_EQ(packer::utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(packer::utf8_to_utf16(bad).has_value()) << testing::PrintToString(std::string(bad));
    }
    EXPECT_EQ(packer::utf16_to_utf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace

// The case folding NTFS applies to names: one code unit to one, by the simple
// uppercase mapping. A pair folds together exactly when Windows would make
// one file of the two names.
TEST(FileNameCase, PairsFoldTogetherExactlyWhereNtfsMakesOneFile) {
    struct Pair {
        const char* what;
        const char* a;  // UTF-8
        const char* b;
        bool one_file;
    };
    const Pair pairs[] = {
        {"ASCII", "Readme.TXT", "readme.txt", true},
        {"Latin-1 umlaut", "\xC3\x84.txt", "\xC3\xA4.txt", true},                 // Ä ä
        {"Latin-1 thorn", "\xC3\x9E", "\xC3\xBE", true},                          // Þ þ
        {"y with diaeresis, upper case outside Latin-1", "\xC3\xBF", "\xC5\xB8", true},  // ÿ Ÿ
        {"Latin Extended-A, alternating pairs", "\xC4\x80", "\xC4\x81", true},     // Ā ā
        {"Greek", "\xCE\xA3\xCE\xBF\xCF\x86", "\xCF\x83\xCE\xBF\xCF\x86", true},  // Σοφ σοφ
        {"Greek final sigma folds with sigma", "\xCF\x82", "\xCE\xA3", true},      // ς Σ
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD0\xA0\xD0\x98", true},  // При пРИ
        {"Cyrillic beyond the basic block", "\xD1\x91", "\xD0\x81", true},          // ё Ё
        {"Armenian", "\xD5\xA1", "\xD4\xB1", true},                                // ա Ա
        {"fullwidth Latin", "\xEF\xBD\x81", "\xEF\xBC\xA1", true},                // ａ Ａ
        {"Greek with ypogegrammeni: the simple mapping, not the full one", "\xE1\xBE\x80",
         "\xE1\xBE\x88", true},                                                    // ᾀ ᾈ
        {"sharp s does not become SS", "stra\xC3\x9F" "e", "STRASSE", false},
        {"ligature does not become two letters", "\xEF\xAC\x81", "FI", false},        // ﬁ FI
        {"dotted capital I is no i", "\xC4\xB0", "i", false},                        // İ i
        {"accented and plain letters differ", "\xC3\xA9", "e", false},               // é e
        {"Kelvin sign has no simple upper case", "\xE2\x84\xAA", "k", false},       // K (U+212A) k
        {"letters outside the BMP are not folded per code unit", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80",
         false},                                                                      // Deseret 𐐨 𐐀
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const std::u16string a = *packer::utf8_to_utf16(pair.a);
        const std::u16string b = *packer::utf8_to_utf16(pair.b);
        EXPECT_EQ(packer::fold_file_name_case(a) == packer::fold_file_name_case(b), pair.one_file);
    }
    // Every unit maps to a unit that maps to itself: folding is stable.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const char16_t upper = packer::upcase_unit(static_cast<char16_t>(unit));
        ASSERT_EQ(packer::upcase_unit(upper), upper) << std::hex << unit;
        if (unit >= 0xD800 && unit <= 0xDFFF) ASSERT_EQ(upper, unit) << std::hex << unit;
    }
}
