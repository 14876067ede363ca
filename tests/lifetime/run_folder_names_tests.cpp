// The names of a template's run folders, as the sweep of earlier runs'
// leftovers matches them: which templates give a pattern at all, what the
// pattern holds, and which folder names it takes.
#include <gtest/gtest.h>

#include <string>

#include "launcher/state.h"
#include "lifetime/run_folder_pattern.h"
#include "unpack/path_template.h"

namespace {

struct PatternCase {
    const wchar_t* template_text;
    const wchar_t* pattern;  // null: no sweep for this template
};

}  // namespace

TEST(RunFolderNames, TemplatesGiveAPatternOnlyWithPidAndTimeInTheirLastComponent) {
    const PatternCase cases[] = {
        {L"{TEMP}\\onefile_{PID}_{TIME}", L"onefile_*_*"},
        {L"{TEMP}\\onefile_{pid}_{Time}", L"onefile_*_*"},
        {L"{TEMP}/run-{TIME}.{PID}", L"run-*.*"},
        // Other variables are expanded as for the unpack directory.
        {L"{CACHE_DIR}\\{COMPANY} {VERSION}_{PID}_{TIME}", L"Test Company 9.8.7.6_*_*"},
        {L"{TEMP}\\{PID}{TIME}", L"**"},
        // A name that no brace closes is dropped, as the expansion drops it.
        {L"{TEMP}\\x_{PID}_{TIME}{unclosed\\y", L"x_*_*"},
        // {PID} or {TIME} outside the last component, or missing: folders of
        // that template are not run folders of their own.
        {L"{TEMP}\\onefile_{PID}", nullptr},
        {L"{TEMP}\\{TIME}\\onefile_{PID}", nullptr},
        {L"{TEMP}\\onefile", nullptr},
        // What would reach beyond one folder, or fails to expand.
        {L"{TEMP}\\a*_{PID}_{TIME}", nullptr},
        {L"{TEMP}\\a?_{PID}_{TIME}", nullptr},
        {L"{TEMP}\\{TEMP}_{PID}_{TIME}", nullptr},
        {L"{TEMP}\\{DRIVE}_{PID}_{TIME}", nullptr},
        {L"{TEMP}\\{PID}_{TIME}_{PID}_{TIME}_{PID}", nullptr},
    };
    for (const PatternCase& item : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(item.template_text).c_str());
        wchar_t folder[kUnpackDirCapacity];
        wchar_t pattern[kRunFolderPatternCapacity] = L"unchanged";
        const bool expanded =
            expand_run_folder_template(folder, item.template_text, kUnpackDirCapacity, pattern, kRunFolderPatternCapacity);
        EXPECT_EQ(std::wstring(pattern), item.pattern != nullptr ? item.pattern : L"");
        // The walk that gives the pattern gives the run's own folder, whose
        // name the pattern takes.
        if (item.pattern != nullptr) {
            ASSERT_TRUE(expanded);
            const wchar_t* name = folder + std::wstring(folder).find_last_of(L"\\/") + 1;
            EXPECT_TRUE(matches_run_folder_pattern(name, pattern)) << std::wstring(name).c_str();
        }
    }
    // A pattern that does not fit its buffer gives none; the folder's name
    // is expanded all the same.
    wchar_t folder[kUnpackDirCapacity];
    wchar_t small[8] = L"x";
    EXPECT_TRUE(expand_run_folder_template(folder, L"{TEMP}\\onefile_{PID}_{TIME}", kUnpackDirCapacity, small, 8));
    EXPECT_EQ(small[0], L'\0');
    EXPECT_NE(std::wstring(folder).find(L"\\onefile_"), std::wstring::npos);
}

struct MatchCase {
    const wchar_t* name;
    const wchar_t* pattern;
    bool matches;
};

TEST(RunFolderNames, PatternTakesDigitRunsWhereTheMarksStandAndNothingElse) {
    const MatchCase cases[] = {
        {L"onefile_1234_133456789012345678", L"onefile_*_*", true},
        {L"ONEFILE_1_2", L"onefile_*_*", true},
        {L"onefile_1_", L"onefile_*_*", false},
        {L"onefile__2", L"onefile_*_*", false},
        {L"onefile_1_2x", L"onefile_*_*", false},
        {L"onefile_1_2.lock", L"onefile_*_*", false},
        {L"onefile_a_2", L"onefile_*_*", false},
        {L"onefile_1_2_3", L"onefile_*_*", false},
        {L"xonefile_1_2", L"onefile_*_*", false},
        // Non-ASCII digits are no digits here.
        {L"onefile_\u0661_2", L"onefile_*_*", false},
        // Adjacent runs: any split will do, but each needs a digit.
        {L"12", L"**", true},
        {L"1", L"**", false},
        // A literal digit after a run.
        {L"run_123_4507", L"run_*_*07", true},
        {L"run_123_07", L"run_*_*07", false},
        {L"anything", L"", false},
    };
    for (const MatchCase& item : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(item.name).c_str() << " ~ "
                                        << std::wstring(item.pattern).c_str());
        EXPECT_EQ(matches_run_folder_pattern(item.name, item.pattern), item.matches);
    }
    EXPECT_TRUE(matches_run_folder_pattern_with_suffix(L"onefile_1_2.lock", L"onefile_*_*", L".lock"));
    EXPECT_TRUE(matches_run_folder_pattern_with_suffix(L"onefile_1_2.LOCK", L"onefile_*_*", L".lock"));
    EXPECT_FALSE(matches_run_folder_pattern_with_suffix(L"onefile_1_2", L"onefile_*_*", L".lock"));
    EXPECT_FALSE(matches_run_folder_pattern_with_suffix(L".lock", L"onefile_*_*", L".lock"));
    EXPECT_FALSE(matches_run_folder_pattern_with_suffix(L"onefile_1_x.lock", L"onefile_*_*", L".lock"));
}
