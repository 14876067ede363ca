// Reading a hand-over variable: whole, or not at all.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "launcher/environment.h"
#include "tests/support/import_patch.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"

namespace {

constexpr wchar_t kVariable[] = L"QAVRIN_TEST_VALUE";
constexpr size_t kLongestReadable = 32767;

// Letters that change from one position to the next, so a value cut short
// or shifted cannot pass for the whole one.
std::wstring value_of_length(size_t length) {
    std::wstring value(length, L'\0');
    for (size_t i = 0; i < length; ++i) value[i] = static_cast<wchar_t>(L'a' + i % 26);
    return value;
}

// The size Windows reports for a value that does not fit: the value's
// length with its terminator, beyond the buffer.
DWORD WINAPI report_needed_size(LPCWSTR, LPWSTR, DWORD) { return 40001; }

}  // namespace

ONEFILE_TEST_ROLE(env_get) {
    const wchar_t* value = env_get("QAVRIN_TEST_VALUE");
    printf("%s", value == nullptr ? "(nothing)" : ("=" + narrow(value)).c_str());
    return 0;
}

TEST(EnvGet, ReadsWholeValuesUpTo32767CharactersAndNothingElse) {
    struct Case {
        const char* name;
        bool set;
        std::wstring value;
        std::string expected;
    } cases[] = {
        {"not set", false, L"", "(nothing)"},
        {"empty", true, L"", "(nothing)"},
        {"one character", true, L"7", "=7"},
        {"longest readable", true, value_of_length(kLongestReadable), "=" + narrow(value_of_length(kLongestReadable))},
        // Wine answers 0 for this one, Windows the size it would need; the
        // latter is played below.
        {"one too long", true, value_of_length(kLongestReadable + 1), "(nothing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        if (c.set) {
            options.set_env.push_back({kVariable, c.value});
        } else {
            options.unset_env.push_back(kVariable);
        }
        const ProcessResult run = run_self_role(L"env_get", {}, options);
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_EQ(run.out, c.expected);
    }
}

TEST(EnvGet, ValueThatNeedsMoreThanTheBufferReadsAsNotSet) {
    ImportPatch too_long("GetEnvironmentVariableW", reinterpret_cast<void*>(report_needed_size));
    ASSERT_TRUE(too_long.active());
    EXPECT_EQ(env_get("QAVRIN_TEST_VALUE"), nullptr);
}
