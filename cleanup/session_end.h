// Logoff and shutdown. A process with no console (the launcher is built for
// the GUI subsystem) never gets the console's logoff and shutdown events, and
// neither does any process that has loaded the window library (the shell
// library loads it). The system asks top-level windows instead, so the
// parent keeps a hidden one on a thread of its own.
#pragma once

#include <windows.h>

// The window's class, by which a test finds the window of one process.
constexpr wchar_t kSessionEndWindowClass[] = L"QavrinOnefileSessionEnd";

// Parent, once the child runs: starts the thread that owns the window. The
// window library is loaded at run time, so the image imports nothing new.
// When the thread, the library or the window cannot be had, the run goes on
// without it, silently.
void watch_for_session_end();

// The window's procedure: agrees to WM_QUERYENDSESSION and, on a
// WM_ENDSESSION that ends the session, runs cleanup_after_run before it
// returns (the system may end the process any time after that). Everything
// else goes to the default procedure.
LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
