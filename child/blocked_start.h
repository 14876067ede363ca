// When the system itself refused the application: group policy or AppLocker,
// App Control or Smart App Control, an antivirus, a reputation check. Their
// codes alone tell an administrator nothing about which file was refused or
// what would let it run, so such a failure gets one more line after the
// usual one, naming the file, its folder, what refused it and what can be
// done; a windowed launcher whose standard error goes nowhere (started from
// the desktop) shows both lines in a message box too.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <wchar.h>

#include "launcher/flavour.h"

enum class StartBlocker { None, Policy, AppControl, Antivirus, Reputation };

// What refused a load or a start that failed with the system error `error`;
// None for any other failure.
StartBlocker start_blocker_of(uint32_t error);

// The system error a program's exit status stands for when the loader ended
// it because its image or one of its libraries was refused (an AppLocker,
// App Control or antivirus status); 0 for any other status.
uint32_t blocked_status_error(uint32_t status);

// The line of print_system_error with `text` and `error`, and, when the
// error is a refusal by the system, the line naming `file` (a full path),
// its folder and the way out; for App Control and reputation refusals it
// counts the unsigned programs and libraries under `bundle_folder` (the
// file's own folder when null). Shows the same text in a message box when
// `flavour` is windowed and standard error goes nowhere. Returns; the
// caller ends the run.
void print_start_failure(const char* text, uint32_t error, const wchar_t* file, const wchar_t* bundle_folder,
                         LauncherFlavour flavour);

// Whether standard error goes nowhere: no console, file or pipe behind it.
bool error_stream_goes_nowhere();

// The one call that shows a message box (the window library looked up at
// run time, when null). Tests replace it: a box would wait for a click.
using MessageBoxCall = void (*)(const wchar_t* text, const wchar_t* caption);
extern MessageBoxCall g_show_message_box;

// The two calls through which the application starts: the main library's
// load (LoadLibraryExW when null) and a process's start (CreateProcessW when
// null). Tests replace them to stand in for a refusal by the system, which
// the compatibility layer the tests run on never makes.
using LibraryLoadCall = HMODULE (*)(const wchar_t* path, DWORD flags);
extern LibraryLoadCall g_load_main_library;
using ProcessStartCall = decltype(&CreateProcessW);
extern ProcessStartCall g_create_process;

// The load and the start, through the seams above: the load with `flags`
// deciding where the library's imports come from; the start inheriting
// handles, in this process's environment and current folder.
HMODULE load_application_library(const wchar_t* path, DWORD flags);
BOOL start_application_process(const wchar_t* image, wchar_t* command_line, DWORD creation_flags,
                               STARTUPINFOW* startup, PROCESS_INFORMATION* started);
