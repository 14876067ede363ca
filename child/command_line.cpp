// The child's command line: the parent's own arguments, split by the system,
// with argument 0 replaced by this executable's module path and joined again
// (child/quoting.cpp) so that the child's splitting gives the same list back.
#include "child/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "child/child_process.h"
#include "diag/diag.h"
#include "launcher/state.h"

void fill_own_path() {
    if (g_state.own_path[0] != L'\0') return;
    const DWORD length = GetModuleFileNameW(nullptr,  // this executable
                                            g_state.own_path, kOwnPathCapacity);
    if (length == 0) abort_process();
    // A path that fills the buffer comes back cut short; starting the child
    // from a cut path would start some other file.
    if (length >= kOwnPathCapacity) abort_process();
}

wchar_t* build_child_command_line() {
    int argument_count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
    // The system splits any command line it gave us; when it cannot (out of
    // memory) there is no faithful list to hand on, and a child started with
    // a made-up one would run the application with the wrong arguments.
    if (arguments == nullptr || argument_count < 1) abort_process();

    g_state.child_command_line[0] = L'\0';
    fill_own_path();

    // Only the split list changes; the process's own command line stays.
    arguments[0] = g_state.own_path;
    if (!join_quoted_arguments(arguments, static_cast<size_t>(argument_count), g_state.child_command_line,
                               kChildCommandLineCapacity)) {
        abort_process();  // past 32767 characters: nothing is truncated
    }
    // The list belongs to the system allocation; the launcher never frees the
    // few blocks it makes for a run.
    return g_state.child_command_line;
}
