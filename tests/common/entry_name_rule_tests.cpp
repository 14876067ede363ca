// The one rule for entry names, as the launcher applies it (refuse what
// leaves the unpack folder) and as the packing tool applies it (refuse every
// problem), over one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/entry_name_rule.h"
#include "packer/bundle/bundle_records.h"

namespace {

using P = EntryNameProblem;

struct Case {
    std::u16string name;
    EntryNameProblem problem;
};

const Case kCases[] = {
    // Kept by both.
    {u"a", P::None},
    {u"a.b", P::None},
    {u"a..b", P::None},
    {u".hidden", P::None},
    {u"..a", P::None},
    {u"x\\y\\z.dll", P::None},
    {u"a b\\c d", P::None},
    {u"a/b", P::None},
    {u"\u00E9\\\u4E2D", P::None},
    {u"console.txt", P::None},
    {u"com10", P::None},
    {u"lpt", P::None},
    {u"nul_file", P::None},
    // Out of the unpack folder, or no file in it: the launcher refuses these.
    {u"", P::EmptyName},
    {u"\\x", P::EmptyComponent},
    {u"/x", P::EmptyComponent},
    {u"\\\\server\\share\\x", P::EmptyComponent},
    {u"a\\\\b", P::EmptyComponent},
    {u"a\\", P::EmptyComponent},
    {u"\\\\?\\C:\\x", P::EmptyComponent},
    {u"..", P::DotsAndBlanksOnly},
    {u".", P::DotsAndBlanksOnly},
    {u"..\\x", P::DotsAndBlanksOnly},
    {u"a\\..\\..\\x", P::DotsAndBlanksOnly},
    {u"a\\.\\x", P::DotsAndBlanksOnly},
    {u"a/../../x", P::DotsAndBlanksOnly},
    {u"...\\x", P::DotsAndBlanksOnly},
    {u". \\x", P::DotsAndBlanksOnly},
    {u"a\\ \\b", P::DotsAndBlanksOnly},
    {u"a\\.. \\b", P::DotsAndBlanksOnly},
    {u"C:\\x", P::Colon},
    {u"C:x", P::Colon},
    {u"x:stream", P::Colon},
    {u"nul", P::DeviceName},
    {u"data\\Nul.txt", P::DeviceName},
    {u"nul .txt", P::DeviceName},
    {u"CONOUT$", P::DeviceName},
    {u"logs\\com1.log", P::DeviceName},
    {u"lpt0\\readme", P::DeviceName},
    {u"COM\u00B9", P::DeviceName},
    // An escaping component wins over another problem earlier in the name.
    {u"a<b\\..\\x", P::DotsAndBlanksOnly},
    // Names Windows refuses or changes: only the tool refuses these.
    {u"a<b", P::ForbiddenCharacter},
    {u"what?", P::ForbiddenCharacter},
    {u"tab\there", P::ForbiddenCharacter},
    {u"notes.", P::TrailingDotOrBlank},
    {u"dir \\x", P::TrailingDotOrBlank},
    {std::u16string(1023, u'n'), P::None},
    {std::u16string(1024, u'n'), P::TooLong},
};

std::string shown(const std::u16string& name) { return packer::utf16_to_utf8(name); }

TEST(EntryNameRule, OneTableForTheLauncherAndTheTool) {
    for (const Case& c : kCases) {
        SCOPED_TRACE("'" + shown(c.name) + "'");
        EXPECT_EQ(entry_name_problem(c.name.data(), c.name.size()), c.problem);
        // The launcher's names are 16-bit wchar_t; the rule must read any
        // 16-bit unit type alike, so the same text as another type agrees.
        const std::basic_string<uint16_t> as_units(c.name.begin(), c.name.end());
        EXPECT_EQ(entry_name_problem(as_units.data(), as_units.size()), c.problem);
        // What the tool says of a stored name, and whether it refuses it.
        EXPECT_EQ(packer::stored_name_problem(c.name).has_value(), c.problem != P::None);
    }
}

TEST(EntryNameRule, ToolRefusesASeparatorInsideAComponent) {
    // A Linux file name may hold a backslash: it must not become a folder.
    EXPECT_EQ(entry_component_problem(u"a\\b", u"a\\b" + 3), P::ForbiddenCharacter);
    const std::optional<std::string> problem = packer::name_problem({u"dir", u"a\\b"});
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("character Windows does not allow"), std::string::npos) << *problem;
    EXPECT_FALSE(packer::name_problem({u"dir", u"a.b"}).has_value());
    EXPECT_TRUE(packer::name_problem({}).has_value());
}

}  // namespace
