#include "child/start_failure.h"

#include <windows.h>

#include "base/import_walk.h"
#include "base/wide_text.h"
#include "child/blocked_start.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "launcher/state.h"

namespace {

// The loader's status for a library it could not find. A program whose own
// code ran may end with it too (a build driver or a shell passing on the code
// of a child that lacked a library), so the status alone proves nothing.
constexpr uint32_t kStatusDllNotFound = 0xC0000135;

// Longer than any name the walk reports (it skips longer ones).
constexpr size_t kMissingNameCapacity = 260;

// The first import of the main entry that neither its folders nor the system
// provide, into `name`; false when there is none (or the files cannot be
// read).
bool find_missing_entry_import(const ApplicationEntry& entry, char* name) {
    // The loader looks in the main entry's own folder; the folder of files
    // is where the child adds its library folder.
    wchar_t* entry_folder = duplicate_wide(entry.main_path);
    if (entry_folder == nullptr) return false;
    wchar_t* last_backslash = wcsrchr(entry_folder, L'\\');
    if (last_backslash == nullptr) return false;
    *last_backslash = L'\0';
    const wchar_t* folders[] = {entry_folder, entry.files_folder};
    const size_t folder_count = wcscmp(entry_folder, entry.files_folder) == 0 ? 1 : 2;
    return find_missing_import(entry.main_path, folders, folder_count, name, kMissingNameCapacity);
}

}  // namespace

void report_missing_import(const ApplicationEntry& entry) {
    char name[kMissingNameCapacity];
    if (find_missing_entry_import(entry, name)) print_missing_import(name);
}

bool report_program_start_failure(uint32_t exit_code, const ApplicationEntry& entry) {
    // Only a status the walk can account for is the launcher's failure: an
    // import nobody provides stops the loader before the program's first
    // instruction. Every other code (the loader's other statuses included,
    // which no walk here can prove) is the program's, passed on unchanged as
    // the plain program would end.
    const uint32_t refused = blocked_status_error(exit_code);
    if (refused != 0) {
        // The system refused the program or one of its libraries (policy,
        // App Control, antivirus): the start failed, and the line after the
        // launch message says what refused it.
        print_start_failure(kLaunchChildMessage, refused, entry.main_path, entry.files_folder, g_state.flavour);
        return true;
    }
    if (exit_code != kStatusDllNotFound) return false;
    char name[kMissingNameCapacity];
    if (!find_missing_entry_import(entry, name)) return false;
    print_system_error(kLaunchChildMessage, static_cast<int32_t>(ERROR_MOD_NOT_FOUND));
    print_missing_import(name);
    return true;
}
