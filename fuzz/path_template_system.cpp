// Stand-ins for the system calls, the environment and the build settings
// that unpack/path_template.cpp reaches, answering from g_world.
#include <string.h>

#include <algorithm>

#include "fuzz/stand_ins/shlobj.h"
#include "fuzz/stand_ins/windows.h"
#include "base/shell_calls.h"
#include "fuzz/template_world.h"
#include "launcher/build_settings.h"
#include "launcher/environment.h"
#include "launcher/startup_arguments.h"

TemplateWorld g_world;

const BuildSettingsBlock g_build_settings = {{}, L"Fuzz Works", L"1.2.3.4", L"{TEMP}\\onefile_{PID}_{TIME}"};

// GetTempPathW: the length without the terminator when the folder fits, the
// size it would need (terminator included) when it does not, 0 on failure.
DWORD GetTempPathW(DWORD buffer_size, LPWSTR buffer) {
    if (!g_world.temp_available || g_world.temp.empty()) return 0;
    const DWORD length = static_cast<DWORD>(g_world.temp.size());
    if (length + 1 > buffer_size) return length + 1;
    std::copy(g_world.temp.begin(), g_world.temp.end(), buffer);
    buffer[length] = L'\0';
    return length;
}

// The program name of the world, or no arguments at all.
StartupArguments startup_arguments() {
    static wchar_t* values[2];
    if (!g_world.has_program) return {0, nullptr};
    values[0] = g_world.program.data();
    values[1] = nullptr;
    return {1, values};
}

// No character beyond ASCII is a digit in this world, as in the model.
BOOL GetStringTypeW(DWORD, const wchar_t*, int count, WORD* types) {
    for (int i = 0; i < count; ++i) types[i] = 0;
    return 1;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
    time->dwLowDateTime = static_cast<DWORD>(kWorldSystemTime);
    time->dwHighDateTime = static_cast<DWORD>(kWorldSystemTime >> 32);
}

namespace {

// The shell folders of the world, as the expansion asks for them.
HRESULT shell_folder_of_the_world(int csidl, wchar_t* path) {
    const bool profile = csidl == CSIDL_PROFILE;
    if (!profile && csidl != CSIDL_LOCAL_APPDATA) return E_FAIL;
    const bool available = profile ? g_world.profile_available : g_world.local_app_data_available;
    const std::wstring& folder = profile ? g_world.profile : g_world.local_app_data;
    if (!available || folder.size() + 1 > MAX_PATH) return E_FAIL;
    std::copy(folder.begin(), folder.end(), path);
    path[folder.size()] = L'\0';
    return S_OK;
}

}  // namespace

// Only the shell folders are reached by the expansion.
extern const ShellCalls g_shell_calls = {nullptr, shell_folder_of_the_world, shell_folder_of_the_world, nullptr};

wchar_t* env_get(const char* name) {
    const auto found = g_world.environment.find(name);
    if (found == g_world.environment.end() || found->second.empty()) return nullptr;
    g_world.handed_out.push_back(found->second);
    return g_world.handed_out.back().data();
}

void env_set(const char* name, const wchar_t* value) {
    g_world.environment[name] = value;
}

void format_process_id(wchar_t out[kProcessIdTextCapacity]) {
    wcscpy(out, kWorldProcessId);
}
