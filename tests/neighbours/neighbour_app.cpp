// The packaged application of the library-search tests:
//   load <name>...   loads each library by its bare name, as an application
//                    does, and writes "<name>=<copy> <path>" for one that
//                    loaded (the copy it says it is, the file it came from)
//                    or "<name>=none <error>" (UTF-8 lines); returns 0.
#include <stdint.h>
#include <windows.h>

#include <string>

#include "tests/support/app_text.h"

namespace {

constexpr DWORD kPathCapacity = 32768;
constexpr int32_t kUnknownModeCode = 98;

using WhichCopy = const char* (*)();

std::wstring loaded_line(const wchar_t* name) {
    const HMODULE library = LoadLibraryW(name);
    if (library == nullptr) return std::wstring(name) + L"=none " + std::to_wstring(GetLastError());
    const auto which = reinterpret_cast<WhichCopy>(reinterpret_cast<void*>(GetProcAddress(library, "which_copy")));
    std::wstring path(kPathCapacity, L'\0');
    path.resize(GetModuleFileNameW(library, path.data(), kPathCapacity));
    const std::string copy = which != nullptr ? which() : "unknown";
    return std::wstring(name) + L"=" + std::wstring(copy.begin(), copy.end()) + L" " + path;
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    if (argc < 2 || std::wstring(argv[1]) != L"load") return kUnknownModeCode;
    std::wstring text;
    for (int32_t i = 2; i < argc; ++i) text += loaded_line(argv[i]) + L"\n";
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), text);
    return 0;
}
