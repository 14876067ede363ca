#include "launcher/unpack_base.h"

#include <windows.h>

#include "base/late_bound.h"
#include "base/private_dir.h"
#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "diag/diag.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"

namespace {

// Software\Policies\ and two names of the settings block.
constexpr size_t kPolicyKeyCapacity = 32 + kCompanyNameCapacity + kProductNameCapacity;
constexpr wchar_t kUnpackBaseVariableWide[] = L"ONEFILE_UNPACK_BASE";

// The setting's text as read, for the refusal's line; the base itself goes
// to the state record.
wchar_t g_setting_text[kUnpackBaseCapacity];
wchar_t g_policy_key[kPolicyKeyCapacity];

PolicyValueKind read_machine_policy(const wchar_t* key, const wchar_t* value, wchar_t* text, size_t capacity) {
    using RegGetValueWFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);
    RegGetValueWFunction get_value = nullptr;
    if (!look_up_system_function(L"advapi32.dll", "RegGetValueW", &get_value)) return PolicyValueKind::Absent;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(capacity * sizeof(wchar_t));
    // Any type, never expanded, and judged here: an expansion would read
    // variables that a lesser process of the user may have set.
    const LSTATUS status = get_value(HKEY_LOCAL_MACHINE,           // the machine's policies
                                     key,                          // Software\Policies\<company>\<product>
                                     value,                        // UnpackBase
                                     RRF_RT_ANY | RRF_NOEXPAND,    // whatever it holds, as it is
                                     &type,                        // receives the type
                                     text,                         // receives the data
                                     &bytes);                      // in: the room; out: the size
    if (status == ERROR_FILE_NOT_FOUND) return PolicyValueKind::Absent;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return PolicyValueKind::Absent;
    if (type != REG_SZ) return PolicyValueKind::NotAString;
    if (status == ERROR_MORE_DATA) return PolicyValueKind::TooLong;
    // A string stored without its terminator is terminated here; one that
    // fills the room to the last unit does not fit with it.
    const size_t units = bytes / sizeof(wchar_t);
    if (units > 0 && text[units - 1] == L'\0') return PolicyValueKind::String;
    if (units >= capacity) return PolicyValueKind::TooLong;
    text[units] = L'\0';
    return PolicyValueKind::String;
}

bool drive_is_remote(const wchar_t* root) { return GetDriveTypeW(root) == DRIVE_REMOTE; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\server\share" or "\\?\UNC\server\share"; not the device forms
// "\\?\C:\" and "\\.\", which name no share.
bool is_share_path(const wchar_t* text) {
    if (text[0] != L'\\' || text[1] != L'\\') return false;
    if ((text[2] == L'?' || text[2] == L'.') && text[3] == L'\\') {
        return wcsncmp(text + 4, L"UNC\\", 4) == 0;
    }
    return true;
}

UnpackBaseProblem judge_base(const wchar_t* text) {
    if (text[0] == L'\0') return UnpackBaseProblem::Empty;
    if (is_share_path(text)) return UnpackBaseProblem::NetworkPath;
    // "C:\..." only: a relative path would depend on the current folder,
    // "C:x" on the drive's, and the device forms are not what an
    // administrator writes.
    if (!is_letter(text[0]) || text[1] != L':' || text[2] != L'\\') return UnpackBaseProblem::NotAFullPath;
    const wchar_t root[] = {text[0], L':', L'\\', L'\0'};
    if ((g_remote_drive_query != nullptr ? g_remote_drive_query : drive_is_remote)(root)) {
        return UnpackBaseProblem::NetworkPath;
    }
    const DWORD attributes = GetFileAttributesW(text);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return UnpackBaseProblem::NotAFolder;
    }
    return UnpackBaseProblem::None;
}

// The variable as it stands: absent, or its text (an empty one counts as
// set, unlike the hand-over variables: an administrator who set it empty
// meant something).
PolicyValueKind read_environment_base(wchar_t* text, size_t capacity) {
    SetLastError(NO_ERROR);
    const DWORD length = GetEnvironmentVariableW(kUnpackBaseVariableWide, text, static_cast<DWORD>(capacity));
    if (length == 0) {
        text[0] = L'\0';
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? PolicyValueKind::Absent : PolicyValueKind::String;
    }
    // Too small a buffer gets the size it would need, terminator included.
    return length >= capacity ? PolicyValueKind::TooLong : PolicyValueKind::String;
}

void make_policy_key() {
    g_policy_key[0] = L'\0';
    append_wide_bounded(g_policy_key, kUnpackBasePolicyRoot, kPolicyKeyCapacity);
    append_wide_bounded(g_policy_key, company_name(), kPolicyKeyCapacity);
    append_wide_bounded(g_policy_key, L"\\", kPolicyKeyCapacity);
    append_wide_bounded(g_policy_key, product_name(), kPolicyKeyCapacity);
}

UnpackBaseDecision decide(UnpackBaseSource source, PolicyValueKind kind) {
    if (kind == PolicyValueKind::TooLong) return {source, UnpackBaseProblem::TooLong};
    if (kind == PolicyValueKind::NotAString) return {source, UnpackBaseProblem::NotAString};
    const UnpackBaseProblem problem = judge_base(g_setting_text);
    if (problem == UnpackBaseProblem::None) {
        copy_wide_bounded(g_state.unpack_base, g_setting_text, kUnpackBaseCapacity);
    }
    return {source, problem};
}

}  // namespace

PolicyValueQuery g_policy_value_query;
RemoteDriveQuery g_remote_drive_query;

UnpackBaseDecision decide_unpack_base() {
    g_state.unpack_base[0] = L'\0';
    make_policy_key();
    g_setting_text[0] = L'\0';
    const PolicyValueKind policy =
        (g_policy_value_query != nullptr ? g_policy_value_query : read_machine_policy)(g_policy_key, kUnpackBasePolicyValue, g_setting_text, kUnpackBaseCapacity);
    if (policy != PolicyValueKind::Absent) return decide(UnpackBaseSource::Policy, policy);
    // The user's own environment, which an unelevated process of the user
    // can set for the elevated ones it starts.
    if (running_elevated()) return {UnpackBaseSource::SystemTemporary, UnpackBaseProblem::None};
    const PolicyValueKind variable = read_environment_base(g_setting_text, kUnpackBaseCapacity);
    if (variable != PolicyValueKind::Absent) return decide(UnpackBaseSource::Environment, variable);
    return {UnpackBaseSource::SystemTemporary, UnpackBaseProblem::None};
}

void refuse_unpack_base(const UnpackBaseDecision& decision) {
    stream_write_text(StdStream::Error, "Error, unpack base refused: ");
    if (decision.source == UnpackBaseSource::Policy) {
        stream_write_text(StdStream::Error, "the policy value HKLM\\");
        stream_write_wide(StdStream::Error, g_policy_key);
        stream_write_text(StdStream::Error, "\\");
        stream_write_wide(StdStream::Error, kUnpackBasePolicyValue);
    } else {
        stream_write_text(StdStream::Error, "the environment variable ");
        stream_write_text(StdStream::Error, kUnpackBaseVariable);
    }
    bool quote = false;
    switch (decision.problem) {
        case UnpackBaseProblem::Empty:
            stream_write_text(StdStream::Error, " is empty");
            break;
        case UnpackBaseProblem::TooLong:
            stream_write_text(StdStream::Error, " is longer than ");
            stream_write_decimal(StdStream::Error, static_cast<int64_t>(kUnpackBaseCapacity - 1));
            stream_write_text(StdStream::Error, " characters");
            break;
        case UnpackBaseProblem::NotAString:
            stream_write_text(StdStream::Error, " is not a string (REG_SZ)");
            break;
        case UnpackBaseProblem::NotAFullPath:
            stream_write_text(StdStream::Error, " is not a full path on a drive (X:\\...): '");
            quote = true;
            break;
        case UnpackBaseProblem::NetworkPath:
            stream_write_text(StdStream::Error, " is a network path: '");
            quote = true;
            break;
        case UnpackBaseProblem::NotAFolder:
            stream_write_text(StdStream::Error, " is not a folder: '");
            quote = true;
            break;
        case UnpackBaseProblem::None:
            break;
    }
    if (quote) {
        stream_write_wide(StdStream::Error, g_setting_text);
        stream_write_text(StdStream::Error, "'");
    }
    stream_write_text(StdStream::Error, ".\n");
    stream_end_message(StdStream::Error);
    exit_process(kFatalExitCode);
}
