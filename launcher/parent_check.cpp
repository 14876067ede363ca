// The run-mode decision: is the process that QAVRIN_ONEFILE_PARENT names a
// running process of this very executable file?
#include "launcher/parent_check.h"

#include <wchar.h>
#include <windows.h>
// After windows.h: maps the module-path query to its kernel32 form.
#include <psapi.h>

#include "base/owned_handle.h"
#include "base/path_normalise.h"
#include "common/decimal_text.h"
#include "diag/diag.h"
#include "launcher/environment.h"
#include "launcher/handover_variables.h"
#include "launcher/own_path.h"

namespace {

// Holds the image path of the process that QAVRIN_ONEFILE_PARENT names.
constexpr size_t kParentModulePathCapacity = 2048;

// Enough to read the file name of another process's main module.
constexpr DWORD kParentQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Final path through links, then short folder names, as this executable's
// own canonical form is made: after this, two spellings of one file are the
// same text.
void bring_to_canonical_form(wchar_t* path, size_t capacity) {
    resolve_final_path(path, static_cast<uint32_t>(capacity));
    shorten_directory_part(path, capacity);
}

bool marker_names_this_executable(const wchar_t* marker) {
    // The conversion skips leading blanks and takes a sign; anything left
    // over after the number, or no number at all, makes the marker invalid.
    const DecimalReading reading = read_decimal(marker);
    if (reading.out_of_range || *reading.end != L'\0') return false;
    const int32_t parent_id = reading.value;

    const OwnedHandle parent(OpenProcess(kParentQueryAccess,               // desired access
                                         FALSE,                            // not inherited
                                         static_cast<DWORD>(parent_id)));  // process identifier
    if (!parent.valid()) return false;

    wchar_t parent_path[kParentModulePathCapacity];
    parent_path[0] = L'\0';
    const DWORD parent_path_length = K32GetModuleFileNameExW(parent.get(),                // process
                                                             nullptr,                     // its main module
                                                             parent_path,                 // output buffer
                                                             kParentModulePathCapacity);  // its capacity
    if (parent_path_length != 0) bring_to_canonical_form(parent_path, kParentModulePathCapacity);
    // Worked out by the first check that gets this far, even when the parent
    // gave no path, and reused by every later one. Without it nothing sound
    // can be compared: a child that took itself for a parent would start
    // children without end, so its absence ends the process.
    const wchar_t* own = own_path(OwnPathForm::Canonical);

    // Exact, case included: the canonical form is the only normalisation.
    return parent_path_length != 0 && wcscmp(parent_path, own) == 0;
}

}  // namespace

RunMode decide_run_mode() {
    // Not set and set to the empty text read alike: no marker, nothing to remove.
    const wchar_t* marker = env_get(kParentVariable);
    if (marker == nullptr) return RunMode::Parent;

    // A valid marker stays: the child's unpack directory is named from it.
    if (marker_names_this_executable(marker)) return RunMode::Child;

    // A stale marker, e.g. inherited from an earlier launch.
    forget_hand_over_markers();
    return RunMode::Parent;
}

void forget_hand_over_markers() {
    // Both go before anything reads them, so this parent run publishes its
    // own start time.
    env_unset(kParentVariable);
    env_unset(kStartVariable);
}
