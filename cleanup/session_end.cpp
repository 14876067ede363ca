#include "cleanup/session_end.h"

#include "base/late_bound.h"
#include "cleanup/cleanup.h"
#include "diag/std_streams.h"
#include "launcher/state.h"

namespace {

// The window functions, looked up in USER32 on the window's thread. Filled
// before the window exists, so its procedure only ever reads them.
struct WindowApi {
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&GetMessageW) get_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&DefWindowProcW) default_procedure;
};

WindowApi g_window_api;

bool load_window_api(WindowApi& api) {
    // In the windowed image the shell library has loaded it already; this
    // only takes a reference.
    const HMODULE module = load_system_library(L"user32.dll");
    if (module == nullptr) return false;
    return look_up(module, "RegisterClassExW", &api.register_class) &&
           look_up(module, "CreateWindowExW", &api.create_window) &&
           look_up(module, "GetMessageW", &api.get_message) &&
           look_up(module, "DispatchMessageW", &api.dispatch_message) &&
           look_up(module, "DefWindowProcW", &api.default_procedure);
}

DWORD WINAPI window_thread(void*) {
    // Under Wine the first window of a session starts the desktop's own
    // process, which inherits this process's standard error and would hold
    // the caller's pipe open long after the launch has ended. So the
    // process lets go of its standard handle before it touches anything of
    // the windows (the child has its own copies); the launcher's own
    // messages keep the handle, since a program that could not start is
    // reported once it has ended, which may well be after this.
    stream_keep_error_handle();
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    WindowApi& api = g_window_api;
    if (!load_window_api(api)) return 0;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_end_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kSessionEndWindowClass;
    if (api.register_class(&window_class) == 0) return 0;
    // Top-level, because only top-level windows are asked about the session's
    // end (a message-only window is not); never shown, so it has no taskbar
    // button and never takes the focus; a tool window in case anything
    // lists it anyway.
    const HWND window = api.create_window(WS_EX_TOOLWINDOW,        // extended style
                                          kSessionEndWindowClass,  // class
                                          L"",                     // title
                                          WS_POPUP,                // style: no frame, not visible
                                          0, 0, 0, 0,              // position and size
                                          nullptr,                 // no parent: top-level
                                          nullptr,                 // no menu
                                          instance,                // this executable
                                          nullptr);                // no creation data
    if (window == nullptr) return 0;
    MSG message;
    // Messages sent from other processes (the session's end) are delivered
    // inside GetMessageW; the loop ends only with the process.
    while (api.get_message(&message, nullptr, 0, 0) > 0) api.dispatch_message(&message);
    return 0;
}

}  // namespace

LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // agreed: the launcher never holds the session up
        case WM_ENDSESSION:
            // FALSE: the end was called off, and the run goes on.
            if (wparam) cleanup_after_run();
            return 0;
        default:
            return g_window_api.default_procedure(window, message, wparam, lparam);
    }
}

bool session_end_needs_window(LauncherFlavour flavour) {
    if (flavour == LauncherFlavour::Windowed) return true;
    // GetModuleHandleW takes no reference and loads nothing.
    return GetModuleHandleW(L"user32.dll") != nullptr || GetModuleHandleW(L"gdi32.dll") != nullptr;
}

void watch_for_session_end() {
    if (!session_end_needs_window(g_state.flavour)) return;
    const HANDLE thread = CreateThread(nullptr,        // not inherited
                                       0,              // the image's stack size
                                       window_thread,  // start
                                       nullptr,        // no argument
                                       0,              // runs at once
                                       nullptr);       // id not needed
    // The thread runs until the process ends; nothing waits for it.
    if (thread != nullptr) CloseHandle(thread);
}
