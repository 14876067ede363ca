#include "child/in_place_entry.h"

#include "launcher/environment.h"
#include "launcher/handover_variables.h"
#include "launcher/own_path.h"

void hand_over_in_place(wchar_t** argv) {
    env_set(kDirectoryVariable, own_path(OwnPathForm::LauncherDir));
    env_set(kOriginalArgv0Variable, argv[0]);
    // Published at the naming of the run folder; without the marker it
    // belongs to, it would only hand this run's start time to the next
    // launch the application starts.
    env_unset(kStartVariable);
    argv[0] = const_cast<wchar_t*>(own_path(OwnPathForm::Module));
}
