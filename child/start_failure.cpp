#include "child/start_failure.h"

#include <windows.h>

#include "base/import_walk.h"
#include "base/wide_text.h"
#include "diag/diag.h"
#include "diag/messages.h"

namespace {

// The statuses the loader ends a process with when it fails before the
// program's entry, and the system error each stands for. A program whose
// own code ran could end with one of these only by choosing it.
struct LoaderStatus {
    uint32_t status;
    DWORD error;
};
constexpr LoaderStatus kLoaderStatuses[] = {
    {0xC0000135, ERROR_MOD_NOT_FOUND},     // STATUS_DLL_NOT_FOUND
    {0xC0000139, ERROR_PROC_NOT_FOUND},    // STATUS_ENTRYPOINT_NOT_FOUND
    {0xC0000138, ERROR_INVALID_ORDINAL},   // STATUS_ORDINAL_NOT_FOUND
    {0xC000007B, ERROR_BAD_EXE_FORMAT},    // STATUS_INVALID_IMAGE_FORMAT
    {0xC0000142, ERROR_DLL_INIT_FAILED},   // STATUS_DLL_INIT_FAILED
};

// Longer than any name the walk reports (it skips longer ones).
constexpr size_t kMissingNameCapacity = 260;

}  // namespace

void report_missing_import(const ApplicationEntry& entry) {
    // The loader looks in the main entry's own folder; the folder of files
    // is where the child adds its library folder.
    wchar_t* entry_folder = duplicate_wide(entry.main_path);
    if (entry_folder == nullptr) return;
    wchar_t* last_backslash = wcsrchr(entry_folder, L'\\');
    if (last_backslash == nullptr) return;
    *last_backslash = L'\0';
    const wchar_t* folders[] = {entry_folder, entry.files_folder};
    const size_t folder_count = wcscmp(entry_folder, entry.files_folder) == 0 ? 1 : 2;
    char name[kMissingNameCapacity];
    if (find_missing_import(entry.main_path, folders, folder_count, name, kMissingNameCapacity)) {
        print_missing_import(name);
    }
}

bool report_program_start_failure(uint32_t exit_code, const ApplicationEntry& entry) {
    for (const LoaderStatus& known : kLoaderStatuses) {
        if (known.status != exit_code) continue;
        print_system_error(kLaunchChildMessage, static_cast<int32_t>(known.error));
        if (known.error == ERROR_MOD_NOT_FOUND) report_missing_import(entry);
        return true;
    }
    return false;
}
