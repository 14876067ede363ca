/*
 * Builds what the neighbour tests launch from files below the test program's folder, either as
 * launcher copies carrying a bundle or as bundle entries read into memory, and composes the error
 * text they compare with a launch's output.
 */
#include "tests/neighbours/neighbour_support.h"

#include <windows.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

bool make_neighbour_launcher(LauncherKind kind, const std::wstring& exe, const std::string& bundle) {
    const wchar_t* name = kind == LauncherKind::Classic          ? L"neighbours-classic.exe"
                          : kind == LauncherKind::Fixed          ? L"neighbours-fixed.exe"
                          : kind == LauncherKind::InPlace        ? L"neighbours-in_place.exe"
                          : kind == LauncherKind::InPlaceClassic ? L"neighbours-in_place_classic.exe"
                                                                 : L"neighbours-base.exe";
    // An existing file at `exe` is overwritten, and a failed copy skips the attaching, so true
    // means both steps succeeded.
    return CopyFileW((test_program_folder() + L"\\" + name).c_str(), exe.c_str(), FALSE) && attach_bundle(exe, bundle);
}

std::string built_file(const std::wstring& relative_path) {
    return read_whole_file(test_program_folder() + L"\\" + relative_path);
}

std::vector<BundleEntry> library_search_application() {
    return {{L"neighbour_app.dll", built_file(L"apps\\neighbour_app.dll")}, {L"its.dll", built_file(L"apps\\its.dll")}};
}

std::vector<BundleEntry> pausing_application() {
    return {{L"hardening_app.dll", built_file(L"apps\\hardening_app.dll")}};
}

std::string system_error_line(const char* text, unsigned long error) {
    char* description = nullptr;
    // The system allocates the text, hence the LocalFree below; on failure the pointer stays null
    // and the description is left empty. Inserts such as %1 stay unexpanded, as no arguments are
    // passed.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, error, 1033, reinterpret_cast<LPSTR>(&description), 0, nullptr);
    const std::string line = std::string(text) + " ([Error " + std::to_string(error) + "] " +
                             (description != nullptr ? description : "") + ")\n";
    LocalFree(description);
    // The launcher's writer ends every line it writes with CR LF, the
    // description's own CR LF included.
    std::string written;
    // Each LF gains a CR whatever precedes it, so a description ending in CR LF comes out as CR CR
    // LF.
    for (char c : line) written += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return written;
}

// Wine's ntdll exports this function, Windows' own does not.
bool running_on_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
