#include "launcher/startup_arguments.h"

#include <stdlib.h>
#include <windows.h>

#include "base/shell_calls.h"
#include "diag/diag.h"

StartupArguments g_startup_arguments = {0, nullptr};

StartupArguments startup_arguments() {
    if (g_startup_arguments.values != nullptr) return g_startup_arguments;
    const wchar_t* command_line = GetCommandLineW();
    // The system's splitter follows the same rules as the standard start-up
    // code: argument 0 up to the next blank or quote, the others with the
    // backslash and quote rules the child's command line is quoted for. Given
    // an empty command line it makes this executable's path argument 0, as
    // the standard start-up does, so the caller that passed no program name
    // still gives the application a usable argument 0.
    if (command_line == nullptr) command_line = L"";
    int count = 0;
    wchar_t** split = g_shell_calls.split_command_line(command_line, &count);
    if (split == nullptr || count < 1) abort_process();
    // Our own array, so that the list surely ends with a null pointer.
    wchar_t** values = static_cast<wchar_t**>(malloc((static_cast<size_t>(count) + 1) * sizeof(wchar_t*)));
    if (values == nullptr) abort_process();
    for (int i = 0; i < count; ++i) values[i] = split[i];
    values[count] = nullptr;
    g_startup_arguments = {count, values};
    return g_startup_arguments;
}
