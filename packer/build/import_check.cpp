/*
 * Finds DLLs that the folder's PE files import but that neither the folder nor a fixed list of
 * system names supplies. find_missing_imports gathers the case-folded names of the entries, then
 * reads each PE file's imports and looks them up there. Only names are compared: no DLL is loaded,
 * and the build machine's system folder is not consulted.
 */
#include "packer/build/import_check.h"

#include "common/ascii_case.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "packer/files/file_io.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/module_tables.h"
#include "packer/pe/signature.h"

namespace packer {

namespace {

// DLLs every Windows (and Wine) has in its system folder; compared with
// letter case aside.
constexpr const char* kSystemDlls[] = {
    "advapi32.dll", "avrt.dll",     "bcrypt.dll",   "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "d2d1.dll",     "d3d11.dll",    "d3d12.dll",    "d3d9.dll",     "d3dcompiler_47.dll", "dbghelp.dll",
    "dnsapi.dll",   "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",     "gdi32.dll",    "gdiplus.dll",  "glu32.dll",
    "hid.dll",      "imagehlp.dll", "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll",
    "mpr.dll",      "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "normaliz.dll",
    "ntdll.dll",    "ole32.dll",    "oleacc.dll",   "oleaut32.dll", "opengl32.dll", "powrprof.dll", "psapi.dll",
    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",  "ucrtbase.dll",
    "urlmon.dll",   "user32.dll",   "userenv.dll",  "uxtheme.dll",  "version.dll",  "windowscodecs.dll",
    "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv", "wintrust.dll", "wldap32.dll",  "ws2_32.dll",
    "wsock32.dll",  "wtsapi32.dll", "combase.dll",  "credui.dll",   "winscard.dll", "comsupp.dll",
};
// Matched by their start, since these sets have many members: api-ms-win-crt-runtime-l1-1-0.dll is
// covered by the first.
constexpr const char* kSystemDllSets[] = {"api-ms-win-", "ext-ms-"};

// The folder part of an entry name, with its closing backslash; empty at the top.
std::u16string folder_of(const std::u16string& name) {
    // The backslash is kept so that a DLL name can be appended directly: plugins\codec.dll gives
    // plugins\.
    const size_t separator = name.rfind(u'\\');
    return separator == std::u16string::npos ? std::u16string() : name.substr(0, separator + 1);
}

}  // namespace

bool is_system_dll(std::string_view dll) {
    const std::string name(dll);
    for (const char* set : kSystemDllSets) {
        // A name shorter than the prefix is taken whole and simply does not match.
        const std::string start = name.substr(0, std::char_traits<char>::length(set));
        if (same_ignoring_ascii_case(start.c_str(), set)) return true;
    }
    return std::any_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                       [&](const char* system) { return same_ignoring_ascii_case(name.c_str(), system); });
}

std::vector<MissingImport> find_missing_imports(const std::vector<FolderEntry>& entries) {
    // Complete before any import is looked up, because a DLL may come later among the entries than
    // the file importing it.
    std::set<std::u16string> names;
    for (const FolderEntry& entry : entries) names.insert(fold_case(entry.name));
    std::vector<MissingImport> missing;
    for (const FolderEntry& entry : entries) {
        std::string image;
        try {
            // The head first: most files of a folder are not PE files, and
            // some are large.
            if (!read_pe_headers(read_file_head(entry.source, kPeHeadBytes))) continue;
            image = read_file_bytes(entry.source);
        } catch (const ToolError&) {
            continue;
        }
        // Parsed again from the whole file, as the import tables usually lie beyond the head read
        // above.
        const std::optional<PeHeaders> headers = read_pe_headers(image);
        if (!headers) continue;
        // Kept per importer: Foo.dll and foo.dll in one file give one warning, while two files
        // lacking the same DLL give one each.
        std::set<std::u16string> named;
        for (const std::string& dll : imported_dll_names(image, *headers)) {
            const std::optional<std::u16string> wide = utf8_to_utf16(dll);
            if (!wide || is_system_dll(dll)) continue;
            const std::u16string folded = fold_case(*wide);
            if (!named.insert(folded).second) continue;
            // For plugins\a.dll importing b.dll, this accepts b.dll or plugins\b.dll, but not
            // other\b.dll. For an importer at the top both lookups are the same.
            if (names.count(folded) != 0 || names.count(fold_case(folder_of(entry.name)) + folded) != 0) continue;
            missing.push_back({entry.name, dll});
        }
    }
    return missing;
}

}  // namespace packer
