#include "base/user_folders.h"

#include <stdint.h>
#include <wchar.h>

#include "base/late_bound.h"
#include "base/wide_text.h"
#include "common/ascii_case.h"
#include "common/decimal_text.h"

namespace {

constexpr wchar_t kShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kLocalAppDataValue[] = L"Local AppData";
constexpr wchar_t kProfileListKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr wchar_t kProfilePathValue[] = L"ProfileImagePath";
constexpr wchar_t kProfileVariable[] = L"%USERPROFILE%";
constexpr size_t kProfileVariableLength = 13;
constexpr wchar_t kDefaultLocalAppData[] = L"\\AppData\\Local";
// The registry value as stored, before its variables are expanded: a path of
// MAX_PATH with room for variable names that are longer than their values.
constexpr DWORD kStoredValueCapacity = MAX_PATH * 4;

struct FolderApi {
    decltype(&OpenProcessToken) open_process_token;
    decltype(&GetTokenInformation) get_token_information;
    decltype(&RegOpenKeyExW) open_key;
    decltype(&RegQueryValueExW) query_value;
    decltype(&RegCloseKey) close_key;
};

bool load_folder_api(FolderApi& api) {
    const HMODULE advapi = load_system_library(L"advapi32.dll");
    return look_up(advapi, "OpenProcessToken", &api.open_process_token) &&
           look_up(advapi, "GetTokenInformation", &api.get_token_information) &&
           look_up(advapi, "RegOpenKeyExW", &api.open_key) && look_up(advapi, "RegQueryValueExW", &api.query_value) &&
           look_up(advapi, "RegCloseKey", &api.close_key);
}

// A string value of `key` below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER as
// stored (REG_SZ or REG_EXPAND_SZ, in `type`), NUL-terminated, into `value`
// of kStoredValueCapacity; false when there is none.
bool stored_text(const FolderApi& api, HKEY root, const wchar_t* key_path, const wchar_t* name, wchar_t* value,
                 DWORD& type) {
    HKEY key = nullptr;
    if (api.open_key(root, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD bytes = (kStoredValueCapacity - 1) * sizeof(wchar_t);  // one character kept for the terminator
    const LONG result = api.query_value(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    api.close_key(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored text need not carry its terminator.
    value[bytes / sizeof(wchar_t)] = L'\0';
    return true;
}

// The SID's text form ("S-1-5-21-...") appended to `text`: the authority in
// decimal (in hexadecimal when it does not fit 32 bits), then each
// sub-authority.
bool append_sid_text(wchar_t* text, const SID* sid) {
    uint64_t authority = 0;
    for (const BYTE part : sid->IdentifierAuthority.Value) authority = authority << 8 | part;
    wchar_t number[24];
    format_decimal(static_cast<int64_t>(sid->Revision), number, 24);
    bool fits = append_wide_if_fits(text, L"S-", kStoredValueCapacity) &&
                append_wide_if_fits(text, number, kStoredValueCapacity) &&
                append_wide_if_fits(text, L"-", kStoredValueCapacity);
    if (authority >> 32 != 0) {
        number[0] = L'0';
        number[1] = L'x';
        for (int i = 0; i < 12; ++i) number[2 + i] = L"0123456789ABCDEF"[(authority >> (44 - 4 * i)) & 0xF];
        number[14] = L'\0';
    } else {
        format_decimal(static_cast<int64_t>(authority), number, 24);
    }
    fits = fits && append_wide_if_fits(text, number, kStoredValueCapacity);
    for (BYTE i = 0; fits && i < sid->SubAuthorityCount; ++i) {
        format_decimal(static_cast<int64_t>(sid->SubAuthority[i]), number, 24);
        fits = append_wide_if_fits(text, L"-", kStoredValueCapacity) &&
               append_wide_if_fits(text, number, kStoredValueCapacity);
    }
    return fits;
}

// The profile of the process's user, as the machine's profile list names it
// for the user's SID from the process token: what the system's own profile
// lookup reads, without loading its library (a few milliseconds of every
// start under Wine).
bool profile_folder(const FolderApi& api, wchar_t* folder) {
    HANDLE token = nullptr;
    if (!api.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    DWORD size = 0;
    const BOOL read = api.get_token_information(token, TokenUser, &user, sizeof user, &size);
    CloseHandle(token);
    wchar_t key[kStoredValueCapacity];
    key[0] = L'\0';
    const bool named = read && append_wide_if_fits(key, kProfileListKey, kStoredValueCapacity) &&
                       append_sid_text(key, static_cast<const SID*>(user.user.User.Sid));
    wchar_t stored[kStoredValueCapacity];
    DWORD type = REG_NONE;
    if (!named || !stored_text(api, HKEY_LOCAL_MACHINE, key, kProfilePathValue, stored, type)) return false;
    if (type == REG_SZ) {
        folder[0] = L'\0';
        return append_wide_if_fits(folder, stored, MAX_PATH);
    }
    // Returns the characters needed with the terminator, 0 on failure.
    const DWORD needed = ExpandEnvironmentStringsW(stored, folder, MAX_PATH);
    return needed != 0 && needed <= MAX_PATH;
}

// The per-user "Local AppData" setting as stored (REG_EXPAND_SZ or REG_SZ),
// NUL-terminated, or false when there is none.
bool stored_local_app_data(const FolderApi& api, wchar_t* value, DWORD& type) {
    return stored_text(api, HKEY_CURRENT_USER, kShellFoldersKey, kLocalAppDataValue, value, type);
}

// `stored` with %USERPROFILE% (in any letter case) replaced by `profile` and
// every other variable expanded from the environment, into `folder`.
bool expand_stored_folder(const wchar_t* stored, const wchar_t* profile, wchar_t* folder) {
    wchar_t with_profile[kStoredValueCapacity];
    with_profile[0] = L'\0';
    for (const wchar_t* at = stored; *at != L'\0';) {
        wchar_t variable[kProfileVariableLength + 1];
        size_t i = 0;
        for (; i < kProfileVariableLength && at[i] != L'\0'; ++i) variable[i] = at[i];
        variable[i] = L'\0';
        if (same_ignoring_ascii_case(variable, kProfileVariable)) {
            if (!append_wide_if_fits(with_profile, profile, kStoredValueCapacity)) return false;
            at += kProfileVariableLength;
            continue;
        }
        const wchar_t one[2] = {*at++, L'\0'};
        if (!append_wide_if_fits(with_profile, one, kStoredValueCapacity)) return false;
    }
    // Returns the characters needed with the terminator, 0 on failure.
    const DWORD needed = ExpandEnvironmentStringsW(with_profile, folder, MAX_PATH);
    return needed != 0 && needed <= MAX_PATH;
}

}  // namespace

HRESULT user_folder_without_shell(int csidl, wchar_t* folder) {
    if (csidl != CSIDL_PROFILE && csidl != CSIDL_LOCAL_APPDATA) return E_INVALIDARG;
    FolderApi api;
    wchar_t profile[MAX_PATH];
    if (!load_folder_api(api) || !profile_folder(api, profile)) return E_FAIL;
    if (csidl == CSIDL_PROFILE) {
        copy_wide_bounded(folder, profile, MAX_PATH);
        return S_OK;
    }
    wchar_t stored[kStoredValueCapacity];
    DWORD type = REG_NONE;
    if (!stored_local_app_data(api, stored, type)) {
        copy_wide_bounded(folder, profile, MAX_PATH);
        return append_wide_if_fits(folder, kDefaultLocalAppData, MAX_PATH) ? S_OK : E_FAIL;
    }
    if (type == REG_SZ) {
        folder[0] = L'\0';
        return append_wide_if_fits(folder, stored, MAX_PATH) ? S_OK : E_FAIL;
    }
    return expand_stored_folder(stored, profile, folder) ? S_OK : E_FAIL;
}
