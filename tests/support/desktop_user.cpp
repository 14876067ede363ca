// Keeps Wine's desktop in use for a whole test session.
//
// Wine starts its desktop process for the first program that asks for the
// desktop (any window, a console host) and ends it about a second after the
// last program using the desktop has gone. Started by a test program, the
// desktop process inherits that program's streams, and CTest then waits for
// them to close without end. The test session starts this program first,
// with every stream on /dev/null: the desktop process starts for it, with
// its streams, and lives until the session stops the server.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Asking for the desktop's window starts the desktop process and makes
    // this process one of the desktop's users.
    if (GetDesktopWindow() == nullptr) return 1;
    Sleep(INFINITE);
    return 0;
}
