// Logoff and shutdown. A process with no console (the windowed launcher)
// never gets the console's logoff and shutdown events, and neither does a
// console process that has loaded the window or drawing library (the shell
// library loads both): the system asks top-level windows instead, so such a
// parent keeps a hidden one on a thread of its own. A console launcher that
// has loaded neither (a run that needed nothing of the shell) hears both
// events through its console handler, which stops the child and removes the
// folder, and makes no window.
#pragma once

#include <windows.h>

#include "launcher/flavour.h"

// The window's class, by which a test finds the window of one process.
constexpr wchar_t kSessionEndWindowClass[] = L"QavrinOnefileSessionEnd";

// Parent, once the child runs: starts the thread that owns the window, unless
// the console handler will hear the session's end (the console flavour, with
// neither library loaded). The window library is loaded at run time, so the
// image imports nothing new. When the thread, the library or the window
// cannot be had, the run goes on without it, silently.
void watch_for_session_end();

// Whether a window must watch for the session's end in this process: always
// in the windowed flavour; in the console flavour only once the window or
// drawing library is loaded (their console handler then misses logoff and
// shutdown).
bool session_end_needs_window(LauncherFlavour flavour);

// The window's procedure: agrees to WM_QUERYENDSESSION and, on a
// WM_ENDSESSION that ends the session, runs cleanup_after_run before it
// returns (the system may end the process any time after that). Everything
// else goes to the default procedure.
LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
