// The record walk on its own: names, the names that are refused, sizes and
// the joined path, over bundles held in memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/entry_name_rule.h"
#include "launcher/state.h"
#include "payload/payload.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"
#include "tests/unpack/unpack_test_support.h"
#include "unpack/entry_records.h"

namespace {

constexpr uint32_t kAbortStatus = 0xC0000409;
const std::string kDecodeMessage = "Error, couldn't decode attached data.\r\n";

TEST(EntryRecords, NamesAndSizesReadAtAnyOffsetUpToTheEndOfList) {
    // Odd sizes put every later record at an odd offset of the stream.
    const std::wstring longest(kEntryNameCapacity - 1, L'n');
    const std::wstring unusual = L"d\u00E9j\u00E0\\\xD83D\xDE00 \u4E2D.txt";  // surrogate pair kept as two units
    const std::string bundle =
        make_bundle({{L"a", "x"}, {unusual, "abc"}, {longest, ""}, {L"z", std::string(70000, 'q')}});
    start_decoding(bundle);

    const struct {
        std::wstring name;
        uint64_t size;
    } expected[] = {{L"a", 1}, {unusual, 3}, {longest, 0}, {L"z", 70000}};
    for (const auto& entry : expected) {
        ASSERT_TRUE(read_entry_name());
        EXPECT_EQ(std::wstring(g_state.entry_name), entry.name);
        EXPECT_EQ(read_entry_size(), entry.size);
        std::string skipped(entry.size, '\0');
        payload_read(skipped.data(), entry.size);
    }
    EXPECT_FALSE(read_entry_name());
    EXPECT_EQ(g_state.entry_name[0], L'\0');
    payload_end_decoding();
}

TEST(EntryRecords, SizeIsSixtyFourBitsLittleEndian) {
    // Name "a", its 0, then a size no real file has: every byte distinct.
    const std::string stream = std::string("a\0\0\0", 4) + std::string("\x08\x07\x06\x05\x04\x03\x02\x81", 8);
    const std::string bundle = make_raw_bundle(stream);
    start_decoding(bundle);
    ASSERT_TRUE(read_entry_name());
    EXPECT_EQ(read_entry_size(), 0x8102030405060708ull);
    payload_end_decoding();
}

TEST(EntryRecords, TheWalkRefusesWhatLeavesTheUnpackFolder) {
    // The rule itself has its table (tests/common/entry_name_rule_tests.cpp);
    // here, that the launcher's check is that rule for its wide names.
    for (const wchar_t* name : {L"a", L"a.", L"x\\y\\z.dll", L"a<b"}) EXPECT_TRUE(entry_name_stays_inside(name));
    for (const wchar_t* name : {L"", L"a\\..\\x", L"C:x", L"data\\nul.txt", L"\\x"}) {
        EXPECT_FALSE(entry_name_stays_inside(name)) << narrow(name);
    }
}

}  // namespace

// argv: what to run. Prints nothing of its own; the exit code tells.
ONEFILE_TEST_ROLE(entry_records) {
    const std::wstring what = argv[0];
    if (what == L"name") {
        // A name of the given length, read after a first entry.
        static const std::string bundle =
            make_bundle({{L"first", "1"}, {std::wstring(_wtoi(argv[1]), L'n'), ""}});
        start_decoding(bundle);
        read_entry_name();
        read_entry_size();
        uint8_t content;
        payload_read(&content, 1);
        return read_entry_name() && wcslen(g_state.entry_name) == kEntryNameCapacity - 1 ? 0 : 1;
    }
    if (what == L"join") {
        // unpack_dir and name lengths given; 0 when the join fits and is right.
        const std::wstring directory(_wtoi(argv[1]), L'd');
        const std::wstring name(_wtoi(argv[2]), L'n');
        wcscpy(g_state.unpack_dir, directory.c_str());
        wcscpy(g_state.entry_name, name.c_str());
        join_entry_path();
        return std::wstring(g_state.entry_path) == directory + L"\\" + name ? 0 : 1;
    }
    return 99;
}

namespace {

TEST(EntryRecords, NameOfMoreThan1023UnitsIsRefused) {
    const ProcessResult fits = run_self_role(L"entry_records", {L"name", L"1023"});
    EXPECT_EQ(fits.exit_code, 0u);
    EXPECT_EQ(fits.out + fits.err, "");
    const ProcessResult refused = run_self_role(L"entry_records", {L"name", L"1024"});
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_EQ(refused.out, kDecodeMessage);
    EXPECT_EQ(refused.err, "");
}

TEST(EntryRecords, JoinedPathOf4095UnitsFitsOneMoreAborts) {
    const struct {
        const wchar_t* directory_length;
        const wchar_t* name_length;
        uint32_t exit_code;
    } cases[] = {
        {L"3071", L"1023", 0},              // 3071 + 1 + 1023 = 4095
        {L"3072", L"1023", kAbortStatus},   // 4096
        {L"4094", L"0", 0},                 // the backslash is the last unit that fits
        {L"4095", L"0", kAbortStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(std::wstring(c.directory_length) + L" + " + c.name_length));
        const ProcessResult run = run_self_role(L"entry_records", {L"join", c.directory_length, c.name_length});
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out + run.err, "");
    }
}

}  // namespace
