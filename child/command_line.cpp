// The child's command line: the parent's own arguments, split by the system,
// with argument 0 replaced by this executable's module path and joined again
// (common/quoting.cpp) so that the child's splitting gives the same list back.
#include "child/command_line.h"

#include <windows.h>

#include "base/shell_calls.h"
#include "base/wide_text.h"
#include "common/quoting.h"
#include "diag/diag.h"
#include "launcher/own_path.h"
#include "launcher/state.h"

wchar_t* build_child_command_line() {
    int argument_count = 0;
    wchar_t** arguments = g_shell_calls.split_command_line(GetCommandLineW(), &argument_count);
    // The system splits any command line it gave us; when it cannot (out of
    // memory) there is no faithful list to hand on, and a child started with
    // a made-up one would run the application with the wrong arguments.
    if (arguments == nullptr || argument_count < 1) abort_process();

    g_state.child_command_line[0] = L'\0';
    // Only the split list changes; the process's own command line stays.
    arguments[0] = const_cast<wchar_t*>(own_path(OwnPathForm::Module));
    if (!join_quoted_arguments(arguments, static_cast<size_t>(argument_count), g_state.child_command_line,
                               kChildCommandLineCapacity)) {
        abort_process();  // past 32767 characters: nothing is truncated
    }
    // The list belongs to the system allocation; the launcher never frees the
    // few blocks it makes for a run.
    return g_state.child_command_line;
}

wchar_t* pass_command_line_through() {
    const wchar_t* own = GetCommandLineW();
    // The system holds a command line to 32767 characters, so it fits.
    copy_wide_bounded(g_state.child_command_line, own != nullptr ? own : L"", kChildCommandLineCapacity);
    return g_state.child_command_line;
}
