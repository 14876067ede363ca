/*
 * Fills this executable's path buffers in g_state on demand, an empty first character marking a
 * form not made yet. Each form makes its own module-path query and is then reworked in place, and
 * callers get a pointer into the record, not a copy.
 */
#include "launcher/own_path.h"

#include <windows.h>

#include "base/path_normalise.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "launcher/state.h"

namespace {

// The one query. A path that fills the buffer comes back cut short; using a
// cut path would compare with, or start, some other file.
void read_module_path(wchar_t* out, size_t capacity) {
    const DWORD length = GetModuleFileNameW(nullptr,                         // this executable
                                            out,                             // output buffer
                                            static_cast<DWORD>(capacity));  // its capacity
    // Zero means the query failed. With a capacity of 4096, the longest path accepted has 4095
    // characters.
    if (length == 0 || length >= capacity) abort_process();
}

void fill_canonical() {
    read_module_path(g_state.own_path_canonical, kOwnPathCanonicalCapacity);
    // bring_to_canonical_form in parent_check.cpp takes the same two steps in this order; the
    // results are compared exactly, so change both together.
    resolve_final_path(g_state.own_path_canonical, kOwnPathCanonicalCapacity);
    shorten_directory_part(g_state.own_path_canonical, kOwnPathCanonicalCapacity);
}

void fill_launcher_dir() {
    read_module_path(g_state.launcher_path, kLauncherPathCapacity);
    shorten_directory_part(g_state.launcher_path, kLauncherPathCapacity);
    copy_wide_bounded(g_state.launcher_dir, g_state.launcher_path, kLauncherDirCapacity);
    // Only the copy is cut, launcher_path stays whole: C:\Apps\tool.exe gives C:\Apps.
    wchar_t* last_backslash = wcsrchr(g_state.launcher_dir, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';
}

}  // namespace

const wchar_t* own_path(OwnPathForm form) {
    switch (form) {
        case OwnPathForm::Module:
            if (g_state.own_path[0] == L'\0') read_module_path(g_state.own_path, kOwnPathCapacity);
            return g_state.own_path;
        case OwnPathForm::Canonical:
            if (g_state.own_path_canonical[0] == L'\0') fill_canonical();
            return g_state.own_path_canonical;
        case OwnPathForm::LauncherDir:
            if (g_state.launcher_dir[0] == L'\0') fill_launcher_dir();
            return g_state.launcher_dir;
    }
    // Every case returns, so only a value outside the enum gets here.
    abort_process();
}
