#include "base/user_folders.h"

#include <wchar.h>

#include "base/late_bound.h"
#include "base/wide_text.h"
#include "common/ascii_case.h"

namespace {

constexpr wchar_t kShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kLocalAppDataValue[] = L"Local AppData";
constexpr wchar_t kProfileVariable[] = L"%USERPROFILE%";
constexpr size_t kProfileVariableLength = 13;
constexpr wchar_t kDefaultLocalAppData[] = L"\\AppData\\Local";
// The registry value as stored, before its variables are expanded: a path of
// MAX_PATH with room for variable names that are longer than their values.
constexpr DWORD kStoredValueCapacity = MAX_PATH * 4;

struct FolderApi {
    decltype(&OpenProcessToken) open_process_token;
    decltype(&RegOpenKeyExW) open_key;
    decltype(&RegQueryValueExW) query_value;
    decltype(&RegCloseKey) close_key;
    BOOL(WINAPI* get_user_profile_directory)(HANDLE token, LPWSTR directory, LPDWORD size);
};

bool load_folder_api(FolderApi& api) {
    const HMODULE advapi = load_system_library(L"advapi32.dll");
    const HMODULE userenv = load_system_library(L"userenv.dll");
    return look_up(advapi, "OpenProcessToken", &api.open_process_token) &&
           look_up(advapi, "RegOpenKeyExW", &api.open_key) && look_up(advapi, "RegQueryValueExW", &api.query_value) &&
           look_up(advapi, "RegCloseKey", &api.close_key) &&
           look_up(userenv, "GetUserProfileDirectoryW", &api.get_user_profile_directory);
}

// The profile of the process's user, as the account's profile list names it.
bool profile_folder(const FolderApi& api, wchar_t* folder) {
    HANDLE token = nullptr;
    if (!api.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = MAX_PATH;  // in: the buffer's characters; out: the length it needed
    const BOOL found = api.get_user_profile_directory(token, folder, &size);
    CloseHandle(token);
    return found != FALSE;
}

// The per-user "Local AppData" setting as stored (REG_EXPAND_SZ or REG_SZ),
// NUL-terminated, or false when there is none.
bool stored_local_app_data(const FolderApi& api, wchar_t* value, DWORD& type) {
    HKEY key = nullptr;
    if (api.open_key(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD bytes = (kStoredValueCapacity - 1) * sizeof(wchar_t);  // one character kept for the terminator
    const LONG result = api.query_value(key, kLocalAppDataValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    api.close_key(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored text need not carry its terminator.
    value[bytes / sizeof(wchar_t)] = L'\0';
    return true;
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
