#include "launcher/flavour.h"

#include <stdint.h>
#include <windows.h>

// The linker places this symbol at the start of the image that holds this
// code, i.e. at its DOS header; reading it costs no system call and no import.
extern "C" const IMAGE_DOS_HEADER __ImageBase;

LauncherFlavour own_image_flavour() {
    // Through an integer: the headers lie beyond the DOS header the symbol is
    // declared as, which the compiler would otherwise take for an overrun.
    const uintptr_t base = reinterpret_cast<uintptr_t>(&__ImageBase);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI ? LauncherFlavour::Console
                                                                            : LauncherFlavour::Windowed;
}
