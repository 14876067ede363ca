// The unpack base: the machine's policy value, then ONEFILE_UNPACK_BASE
// (ignored by an elevated run), in place of {TEMP}; a setting that cannot
// be used refuses the run with one line naming it. The policy value and the
// token come through the launcher's seams; one test reads the real registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/private_dir.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "launcher/unpack_base.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"
#include "unpack/path_template.h"

// The company and product names here are the two last parts of the policy key that stand_in_policy
// expects. The template opens with {TEMP}, the part the decided base replaces, and its "onefile_"
// is what expect_outcome looks for right after the base.
const BuildSettingsBlock g_build_settings = {{}, L"Base Works", L"1.0.0.0", L"{TEMP}\\onefile_{PID}_{TIME}",
                                             L"Base Probe"};

namespace {

// Both are set by the role before the decision and read back by stand_in_policy. Each case runs in
// a process of its own, so no value carries over to the next one.
std::wstring g_policy_text;
PolicyValueKind g_policy_kind = PolicyValueKind::Absent;

// Any other key or value name is answered with Absent, so a launcher that looked in the wrong
// place would find no policy and the policy cases would fail.
PolicyValueKind stand_in_policy(const wchar_t* key, const wchar_t* value, wchar_t* text, size_t capacity) {
    if (std::wstring(key) != L"Software\\Policies\\Base Works\\Base Probe" || std::wstring(value) != L"UnpackBase") {
        return PolicyValueKind::Absent;
    }
    if (g_policy_kind == PolicyValueKind::String) {
        // The added one counts the terminating null: with a capacity of 1024, a text of 1023
        // characters still fits and one of 1024 is too long.
        if (g_policy_text.size() + 1 > capacity) return PolicyValueKind::TooLong;
        wcscpy(text, g_policy_text.c_str());
    }
    // For every kind but String the buffer stays untouched, so the caller has to go by the kind
    // and not by the text.
    return g_policy_kind;
}

ElevationFacts elevated_token() { return {true, nullptr, SECURITY_MANDATORY_HIGH_RID}; }

// R: stands for a mapped network drive.
bool drive_r_is_remote(const wchar_t* root) { return root[0] == L'R'; }

// A name that matches none of the three counts as absent, so a misspelled kind in a case would
// behave like a machine without a policy.
PolicyValueKind kind_named(const std::wstring& name) {
    if (name == L"string") return PolicyValueKind::String;
    if (name == L"not-a-string") return PolicyValueKind::NotAString;
    if (name == L"too-long") return PolicyValueKind::TooLong;
    return PolicyValueKind::Absent;
}

}  // namespace

// --role unpack_base <policy: absent|string|not-a-string|too-long|registry> <policy text> <elevated: 0|1>
// Decides the base as step 3 of a run does and prints the default
// template's expansion, or ends with the refusal.
ONEFILE_TEST_ROLE(unpack_base) {
    const std::wstring policy = argv[0];
    if (policy != L"registry") {
        g_policy_kind = kind_named(policy);
        // "-" stands for the empty text on the command line.
        g_policy_text = std::wstring(argv[1]) == L"-" ? L"" : argv[1];
        g_policy_value_query = stand_in_policy;
    }
    if (std::wstring(argv[2]) == L"1") g_token_elevation_query = elevated_token;
    // Set for every run, so that whether a drive counts as a network drive does not depend on the
    // machine the test runs on.
    g_remote_drive_query = drive_r_is_remote;
    const UnpackBaseDecision decision = decide_unpack_base();
    if (decision.problem != UnpackBaseProblem::None) refuse_unpack_base(decision);
    // Exit code 3 keeps a failed expansion apart from a refusal, which the tests expect to end
    // with 2.
    if (!expand_path_template(g_state.unpack_dir, unpack_dir_template(), kUnpackDirCapacity)) return 3;
    const std::string out = narrow(g_state.unpack_dir);
    DWORD written = 0;
    // The bytes go out as they are, with no line break added, so the test sees exactly the
    // expanded path.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}

namespace {

constexpr char kRefused[] = "Error, unpack base refused: ";
constexpr char kVariable[] = "the environment variable ONEFILE_UNPACK_BASE";
constexpr char kPolicy[] = "the policy value HKLM\\Software\\Policies\\Base Works\\Base Probe\\UnpackBase";

// One child run's input and its expected end. variable_set tells an unset variable from an empty
// one: unset falls back to the temporary folder, while set to the empty text is refused with "is
// empty."
struct BaseCase {
    const char* what;
    const wchar_t* policy_kind;
    std::wstring policy_text;
    bool variable_set;
    std::wstring variable;
    bool elevated;
    std::wstring expected_folder;  // where the run folder goes; empty: refused
    std::string expected_error;    // the refusal's line, without its line break
};

ProcessResult decide(const std::wstring& policy_kind, const std::wstring& policy_text, bool variable_set,
                     const std::wstring& variable, bool elevated) {
    ProcessOptions options;
    if (variable_set) {
        options.set_env.push_back({L"ONEFILE_UNPACK_BASE", variable});
    } else {
        // Removed explicitly, since a value in the tester's own environment would otherwise reach
        // the child and change the result.
        options.unset_env.push_back(L"ONEFILE_UNPACK_BASE");
    }
    // An empty policy text travels as "-", which the role turns back into the empty text; a policy
    // of just "-" can therefore not be tested this way.
    return run_self_role(L"unpack_base", {policy_kind, policy_text.empty() ? L"-" : policy_text, elevated ? L"1" : L"0"},
                         options);
}

void expect_outcome(const ProcessResult& run, const std::wstring& expected_folder, const std::string& expected_error) {
    if (expected_folder.empty()) {
        // A refusal must end the run before anything is printed, and its line must be the whole of
        // the error output.
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.err, expected_error + "\r\n");
        EXPECT_EQ(run.out, "");
        return;
    }
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_EQ(run.err, "");
    // Exactly one backslash between the base and the template's rest.
    const std::string prefix = narrow(expected_folder) + "\\onefile_";
    // Searching backwards from position 0 can match at the very start alone. For the base C:\b the
    // output must begin with C:\b\onefile_, so C:\b\\onefile_1_2 fails, and the next check rejects
    // any further backslash after the prefix.
    EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\\', prefix.size()), std::string::npos) << run.out;
}

}  // namespace

TEST(UnpackBase, PolicyThenVariableTakeTheTemporaryFoldersPlaceOrRefuseTheRunNamingTheSetting) {
    ScratchFolder scratch(L"unpack_base");
    const std::wstring chosen = scratch.path() + L"\\chosen base";
    const std::wstring policy = scratch.path() + L"\\policy base";
    const std::wstring file = scratch.path() + L"\\a file";
    // Both folders have to exist, because a base that names no folder is refused; the file serves
    // the case of a path that exists but is no folder.
    ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(policy.c_str(), nullptr));
    ASSERT_TRUE(write_file(file, "not a folder"));
    // A path of 1023 characters fits (and names no folder); one more does not.
    const std::wstring longest = L"C:\\" + std::wstring(1020, L'a');
    const std::wstring too_long = longest + L"a";
    const std::string v = std::string(kRefused) + kVariable;
    const std::string p = std::string(kRefused) + kPolicy;

    // The cases fix the precedence: the policy wins over the variable, and an elevated run skips
    // the variable without judging it, so even a relative one does no harm there. The policy is
    // still judged when elevated. Refusals about the path's form or target quote the text; those
    // for empty, too long or not a string do not.
    const std::vector<BaseCase> cases = {
        {"nothing set", L"absent", L"", false, L"", false, temp_folder(), ""},
        {"the variable", L"absent", L"", true, chosen, false, chosen, ""},
        {"the variable with a trailing backslash", L"absent", L"", true, chosen + L"\\", false, chosen, ""},
        {"the policy before the variable", L"string", policy, true, chosen, false, policy, ""},
        {"elevated: the variable ignored", L"absent", L"", true, chosen, true, temp_folder(), ""},
        {"elevated: even a variable that would be refused", L"absent", L"", true, L"relative", true, temp_folder(), ""},
        {"elevated: the policy taken", L"string", policy, true, chosen, true, policy, ""},
        {"variable empty", L"absent", L"", true, L"", false, L"", v + " is empty."},
        {"variable relative", L"absent", L"", true, L"bases\\here", false, L"",
         v + " is not a full path on a drive (X:\\...): 'bases\\here'."},
        {"variable relative to a drive's folder", L"absent", L"", true, L"C:bases", false, L"",
         v + " is not a full path on a drive (X:\\...): 'C:bases'."},
        {"variable on a share", L"absent", L"", true, L"\\\\server\\share\\bases", false, L"",
         v + " is a network path: '\\\\server\\share\\bases'."},
        {"variable on a share, long form", L"absent", L"", true, L"\\\\?\\UNC\\server\\share", false, L"",
         v + " is a network path: '\\\\?\\UNC\\server\\share'."},
        {"variable on a mapped drive", L"absent", L"", true, L"R:\\bases", false, L"",
         v + " is a network path: 'R:\\bases'."},
        {"variable names a file", L"absent", L"", true, file, false, L"", v + " is not a folder: '" + narrow(file) + "'."},
        {"variable names nothing", L"absent", L"", true, chosen + L"\\missing", false, L"",
         v + " is not a folder: '" + narrow(chosen) + "\\missing'."},
        {"variable of 1023 characters", L"absent", L"", true, longest, false, L"",
         v + " is not a folder: '" + narrow(longest) + "'."},
        {"variable of 1024 characters", L"absent", L"", true, too_long, false, L"", v + " is longer than 1023 characters."},
        {"policy not a string", L"not-a-string", L"", true, chosen, false, L"", p + " is not a string (REG_SZ)."},
        {"policy too long", L"too-long", L"", false, L"", false, L"", p + " is longer than 1023 characters."},
        {"policy empty", L"string", L"", false, L"", true, L"", p + " is empty."},
        {"policy on a share", L"string", L"\\\\server\\bases", false, L"", true, L"",
         p + " is a network path: '\\\\server\\bases'."},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = decide(c.policy_kind, c.policy_text, c.variable_set, c.variable, c.elevated);
        expect_outcome(run, c.expected_folder, c.expected_error);
    }
}

TEST(UnpackBase, TheMachinesPolicyValueIsReadAsAStringAndNeverExpanded) {
    ScratchFolder scratch(L"unpack_policy");
    const wchar_t key[] = L"Software\\Policies\\Base Works\\Base Probe";
    const std::wstring base = scratch.path();
    struct RegistryCase {
        const char* what;
        DWORD type;
        std::wstring value;
        std::wstring expected_folder;
        std::string expected_error;
    };
    // Both cases write the same value name, the second replacing the first's type and data.
    // Expanded, %TEMP% would name the temporary folder, so the refusal shows that the type alone
    // decides.
    const std::vector<RegistryCase> cases = {
        {"a string", REG_SZ, base, base, ""},
        {"an expandable string", REG_EXPAND_SZ, L"%TEMP%", L"",
         std::string(kRefused) + kPolicy + " is not a string (REG_SZ)."},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // RegSetKeyValueW creates the key when it is missing. The size is in bytes and includes
        // the terminating null: %TEMP% has 6 characters, so (6 + 1) * 2 = 14.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"UnpackBase", c.type, c.value.c_str(),
                                  static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        // The variable names a folder that should not exist, so a run that wrongly fell through to
        // it would not give the outcome expected from the policy.
        const ProcessResult run = decide(L"registry", L"", true, L"C:\\ignored while the policy is set", false);
        expect_outcome(run, c.expected_folder, c.expected_error);
    }
    // Removes the company's key with everything below it, which the last check needs: with the
    // value still there, the policy would go on deciding.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Base Works");
    // Without the key the variable decides again.
    expect_outcome(decide(L"registry", L"", true, base, false), base, "");
}
