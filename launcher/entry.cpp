// The process entry of the GUI-subsystem image. The C runtime's start-up code
// has already split the command line into __argc/__wargv; the four values of
// the wide GUI entry are not needed.
#include <stdlib.h>
#include <windows.h>

#include "launcher/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return launcher_main(__argc, __wargv);
}
