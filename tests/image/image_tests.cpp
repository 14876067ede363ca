// The built launcher image: header flags, imports and resources, read from
// the file itself and through the system's resource functions.
#include <gtest/gtest.h>
#include <windows.h>
#include <imagehlp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// Checks two built launcher executables without running them. Most checks parse the raw file:
// read_file loads the bytes, Image finds the headers and turns memory addresses into file
// positions, and imports_of walks the import table on top of it. The icon, manifest and version
// checks instead map the file as data and ask the system's resource functions. The parameterised
// tests run once per Flavour, and the last test compares the two images with each other. The
// images are looked for in the folder of the test program itself, so they must be built next to
// it.
std::wstring built_file(const wchar_t* name) {
    std::wstring dir = self_path();
    dir.resize(dir.rfind(L'\\') + 1);
    return dir + name;
}

// The two flavours of one launcher, built with the same settings.
struct Flavour {
    // Used for the suffix of the test name only; the checks themselves depend on the other two
    // fields.
    const char* name;
    // File name without a folder. It is also the text that the version block must give as
    // OriginalFilename.
    const wchar_t* file;
    WORD subsystem;
};

// Each TEST_P on this fixture runs once for each Flavour in the suite's list, and GetParam()
// yields the one under test.
class LauncherImage : public testing::TestWithParam<Flavour> {
protected:
    std::wstring probe_path() const { return built_file(GetParam().file); }
};

// A file that cannot be opened gives an empty vector, not a test failure, so callers have to check
// what they got. The final resize to the count actually read drops bytes that were allocated but
// never filled.
std::vector<uint8_t> read_file(const std::wstring& path) {
    std::ifstream in(narrow(path).c_str(), std::ios::binary);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes;
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// View of a PE file in its on-disk layout. The two pointers point into `bytes`, so they are valid
// only as long as that buffer lives unchanged. For a missing or very short file `nt` stays null,
// and the tests assert on it before they call at_rva, section_of or imports_of, which use it
// unchecked.
struct Image {
    std::vector<uint8_t> bytes;
    const IMAGE_NT_HEADERS64* nt = nullptr;
    const IMAGE_SECTION_HEADER* sections = nullptr;

    explicit Image(const std::wstring& path) : bytes(read_file(path)) {
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        // e_lfanew is the file offset of the NT headers. The section table follows the optional
        // header, whose size varies, so IMAGE_FIRST_SECTION works out the place.
        nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
        sections = IMAGE_FIRST_SECTION(nt);
    }
    // Directory entries hold addresses relative to the loaded image, while the buffer holds the
    // file, where sections lie at other offsets. With a section at address 0x2000 and file offset
    // 0x1400, rva 0x2010 becomes byte 0x1410. An address outside the sections gives null.
    const uint8_t* at_rva(DWORD rva) const {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto& s = sections[i];
            // The larger of the two sizes is used because either can exceed the other: file data
            // is padded to the file alignment, and a section can take more memory than it has
            // data.
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return bytes.data() + s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return nullptr;
    }
    // Gives the section header itself, for checks on where the section is placed. Unlike at_rva,
    // it counts only the size in memory, so padding in the file does not belong to the section.
    const IMAGE_SECTION_HEADER* section_of(DWORD rva) const {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) return &s;
        }
        return nullptr;
    }
};

// DLL name (upper case) -> imported function names.
std::map<std::string, std::set<std::string>> imports_of(const Image& image) {
    std::map<std::string, std::set<std::string>> result;
    const auto& dir = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.at_rva(dir.VirtualAddress));
    // The descriptor array has no count; an entry with a zero Name ends it. A null start, from a
    // directory address in no section, gives an empty map.
    for (; descriptor && descriptor->Name; ++descriptor) {
        std::string dll = reinterpret_cast<const char*>(image.at_rva(descriptor->Name));
        // DLL names are not case sensitive and may be stored in any case; upper case gives the
        // tests one spelling to compare with.
        std::transform(dll.begin(), dll.end(), dll.begin(), ::toupper);
        // The lookup table behind OriginalFirstThunk names the functions. It may be absent, and
        // then FirstThunk holds the same entries in the file, since only the loader overwrites
        // them.
        auto thunk = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
            image.at_rva(descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk));
        // Creates the entry before any name is read, so a DLL imported purely by ordinal still
        // appears, with an empty set.
        auto& names = result[dll];
        for (; thunk && thunk->u1.AddressOfData; ++thunk) {
            // An ordinal import has no name record; its value would be wrongly followed as an
            // address.
            if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) continue;
            auto by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image.at_rva(thunk->u1.AddressOfData));
            names.insert(reinterpret_cast<const char*>(by_name->Name));
        }
    }
    return result;
}

std::wstring version_string(const std::vector<uint8_t>& block, const wchar_t* key) {
    // The table name is language 0 and code page 0x04B0, which is 1200 in decimal (UTF-16), the
    // same pair the Translation check expects.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    wchar_t* value = nullptr;
    UINT length = 0;
    // The marker text keeps an absent key apart from one that is present but empty.
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<missing>";
    // The reported length counts the terminator: "3.14.15.9265" has 12 characters and is reported
    // as 13. A length of 0 must not be reduced, as it would wrap around.
    return std::wstring(value, length ? length - 1 : 0);
}

}  // namespace

TEST_P(LauncherImage, HeaderFlagsSubsystemAndReserves) {
    Image image(probe_path());
    ASSERT_NE(image.nt, nullptr);
    const auto& optional = image.nt->OptionalHeader;
    EXPECT_EQ(image.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(optional.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(optional.Subsystem, GetParam().subsystem);
    EXPECT_EQ(optional.MajorOperatingSystemVersion, 6);
    EXPECT_EQ(optional.MinorOperatingSystemVersion, 0);
    EXPECT_EQ(optional.MajorSubsystemVersion, 6);
    EXPECT_EQ(optional.MinorSubsystemVersion, 0);
    const WORD wanted = IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA | IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE |
                        IMAGE_DLLCHARACTERISTICS_NX_COMPAT | IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE;
    // Compared under the mask, so all four flags must be set while further flags are allowed.
    EXPECT_EQ(optional.DllCharacteristics & wanted, wanted);
    // A dynamic base is of use only if the image can be moved, so the relocations must not be
    // stripped and their directory must not be empty.
    EXPECT_FALSE(image.nt->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    EXPECT_NE(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
    EXPECT_EQ(optional.SizeOfStackReserve, 1048576u);
    EXPECT_EQ(optional.SizeOfHeapReserve, 1048576u);
    EXPECT_EQ(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].Size, 0u);
    EXPECT_EQ(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0u);
}

TEST_P(LauncherImage, ImportsOnlySystemLibraries) {
    Image image(probe_path());
    ASSERT_NE(image.nt, nullptr);
    // Not const, because the lookups below use operator[], which adds an empty set for an absent
    // DLL. The DLL names are therefore copied out first, and a missing DLL shows as a mismatch.
    auto imports = imports_of(image);
    std::set<std::string> dlls;
    for (const auto& [dll, names] : imports) dlls.insert(dll);
    if (GetParam().subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI) {
        EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "SHELL32.DLL"}));
        EXPECT_EQ(imports["SHELL32.DLL"],
                  (std::set<std::string>{"SHGetFolderPathW", "CommandLineToArgvW", "SHFileOperationW"}));
    } else {
        // A command-line tool's start loads the kernel alone; the shell is
        // bound at run time, and only by a run that needs it.
        EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL"}));
    }
    // Looked up at run time, so the launcher does not need it to exist.
    EXPECT_EQ(imports["KERNEL32.DLL"].count("GetFinalPathNameByHandleW"), 0u);
}

TEST_P(LauncherImage, ResourceSectionStartsOnAPageOfTheFile) {
    Image image(probe_path());
    ASSERT_NE(image.nt, nullptr);
    const auto& dir = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    const IMAGE_SECTION_HEADER* section = image.section_of(dir.VirtualAddress);
    ASSERT_NE(section, nullptr);
    // Stricter than the usual 512-byte file alignment: an offset of 0x3200 would satisfy that, but
    // leaves 512 here and fails.
    EXPECT_EQ(section->PointerToRawData % 4096, 0u);
}

TEST_P(LauncherImage, ChecksumIsTheOneTheSystemComputes) {
    DWORD in_header = 0;
    DWORD computed = 0;
    // Returns both the checksum stored in the header and one computed over the file. A header
    // field left at zero fails the comparison, because the computed value must not be zero.
    ASSERT_EQ(MapFileAndCheckSumW(probe_path().c_str(), &in_header, &computed), static_cast<DWORD>(CHECKSUM_SUCCESS));
    EXPECT_NE(computed, 0u);
    EXPECT_EQ(in_header, computed);
}

TEST_P(LauncherImage, IconManifestAndVersionBlock) {
    // Mapped as data only: no launcher code runs and no imports are resolved. Pointers from
    // LockResource point into this mapping and are valid until FreeLibrary.
    HMODULE module = LoadLibraryExW(probe_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

    // One 256x256 32-bit image stored as PNG, named by icon group 1.
    HRSRC icon = FindResourceExW(module, RT_ICON, MAKEINTRESOURCEW(1), neutral);
    ASSERT_NE(icon, nullptr);
    auto png = static_cast<const uint8_t*>(LockResource(LoadResource(module, icon)));
    // A PNG file starts with one non-text byte, so the letters begin at offset 1.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
    // The icon the launcher was made with, unchanged.
    const std::vector<uint8_t> given = read_file(L"probe_icon.png");
    ASSERT_GT(given.size(), 100u);
    EXPECT_EQ(SizeofResource(module, icon), given.size());
    EXPECT_TRUE(std::equal(given.begin(), given.end(), png));
    // PNG stores numbers with the high byte first: 00 00 01 00 is 256.
    auto be32 = [](const uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
    // The 8-byte signature and the first chunk's 4-byte length and 4-byte type come before the
    // width at 16; the height is at 20.
    EXPECT_EQ(be32(png + 16), 256);
    EXPECT_EQ(be32(png + 20), 256);
    EXPECT_EQ(png[24], 8);   // bits per channel
    EXPECT_EQ(png[25], 6);   // RGBA: 32 bits per pixel
    HRSRC group = FindResourceExW(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1), neutral);
    ASSERT_NE(group, nullptr);
    auto group_bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, group)));
    // Group fields are stored low byte first. A 6-byte header ends with the image count, and the
    // first entry starts at 6, hence the "6 +" offsets. The id found there has to be that of the
    // RT_ICON resource above.
    EXPECT_EQ(group_bytes[4] | (group_bytes[5] << 8), 1);                  // one image
    EXPECT_EQ(group_bytes[6 + 12] | (group_bytes[6 + 13] << 8), 1);        // its id
    EXPECT_EQ(group_bytes[6 + 6] | (group_bytes[6 + 7] << 8), 32);         // bit count

    // 24 is the numeric value of RT_MANIFEST.
    HRSRC manifest = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), neutral);
    ASSERT_NE(manifest, nullptr);
    // Built with an explicit size, because resource data need not end in a terminator.
    std::string xml(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                    SizeofResource(module, manifest));
    // Plain text search, so attribute order, spacing and quotes count; a manifest with the same
    // meaning but other formatting would fail.
    for (const char* needle :
         {"type=\"win32\" name=\"Probe.Image\" version=\"1.0.0.0\"", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\"",
          "language=\"*\"", "level=\"asInvoker\" uiAccess=\"false\""}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }

    HRSRC version = FindResourceExW(module, RT_VERSION, MAKEINTRESOURCEW(1), neutral);
    ASSERT_NE(version, nullptr);
    // A copy of the resource. VerQueryValueW hands back pointers into this block, so it must
    // outlive `fixed` and `translation`.
    std::vector<uint8_t> block(static_cast<const uint8_t*>(LockResource(LoadResource(module, version))),
                               static_cast<const uint8_t*>(LockResource(LoadResource(module, version))) +
                                   SizeofResource(module, version));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    // Four 16-bit parts packed in two words: 3.14 gives 3 * 65536 + 14 = 196622, and 15.9265 gives
    // 983040 + 9265 = 992305.
    EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 14u);
    EXPECT_EQ(fixed->dwFileVersionLS, (15u << 16) | 9265u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // The OR is zero only if both halves of the date are zero.
    EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);
    // Covers quotes, an accented letter and a character beyond 16 bits, which takes two UTF-16
    // units, so a writer that escapes or converts text wrongly shows here.
    EXPECT_EQ(version_string(block, L"CompanyName"), L"Probe \"W\u00F6rks\" \u6587\U0001F600");
    EXPECT_EQ(version_string(block, L"FileDescription"), L"Image Pr\u00F6be");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"3.14.15.9265");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"3.14.15.9265");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), GetParam().file);  // the name it was written as
    EXPECT_EQ(version_string(block, L"InternalName"), L"Image Pr\u00F6be");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Image Pr\u00F6be");
    struct Translation { WORD language, code_page; }* translation = nullptr;
    UINT translation_length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &translation_length));
    // The block may list several pairs; this length allows exactly one, language and code page at
    // 2 bytes each.
    ASSERT_EQ(translation_length, sizeof(Translation));
    EXPECT_EQ(translation->language, 0);
    EXPECT_EQ(translation->code_page, 1200);
    FreeLibrary(module);
}

TEST_P(LauncherImage, VersionStringsAppearInTheOrderTheShellExpects) {
    // The string table holds its keys in a fixed order; VerQueryValue cannot
    // show order, so look at the raw block.
    std::vector<uint8_t> bytes = read_file(probe_path());
    // Reads the file as UTF-16 units from byte 0, so it finds only text at even offsets.
    std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    std::vector<size_t> positions;
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"ProductVersion", L"FileVersion",
                               L"OriginalFilename", L"InternalName", L"ProductName"}) {
        // Keys sit on 4-byte boundaries inside the block, so search both parities.
        size_t at = all.find(key);
        if (at == std::wstring::npos) {
            // Shifted by one byte to reach odd offsets. Positions still count in units of two
            // bytes: a key at byte 101 is found at 50 here.
            std::wstring odd(reinterpret_cast<const wchar_t*>(bytes.data() + 1), (bytes.size() - 1) / 2);
            at = odd.find(key);
        }
        ASSERT_NE(at, std::wstring::npos) << narrow(key);
        positions.push_back(at);
    }
    // Keys were looked up in the expected order, so the positions must already ascend.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

// The last argument names the instances after the flavour, so they end in /Windowed and /Console
// instead of a number.
INSTANTIATE_TEST_SUITE_P(BothFlavours, LauncherImage,
                         testing::Values(Flavour{"Windowed", PROBE_LAUNCHER_NAME, IMAGE_SUBSYSTEM_WINDOWS_GUI},
                                         Flavour{"Console", CONSOLE_PROBE_LAUNCHER_NAME,
                                                 IMAGE_SUBSYSTEM_WINDOWS_CUI}),
                         [](const testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });

TEST(LauncherFlavours, TheConsoleImageDiffersFromTheWindowedOneOnlyByItsShellCalls) {
    // One compiled launcher serves both flavours: what the console image
    // imports from the kernel is what the windowed one imports, and at most
    // the few calls its own shell calls add (loading a system library by
    // name, reading the module path, expanding variables); the windowed
    // image's shell imports are gone and nothing else comes in.
    const Image windowed(built_file(PROBE_LAUNCHER_NAME));
    const Image console(built_file(CONSOLE_PROBE_LAUNCHER_NAME));
    ASSERT_NE(windowed.nt, nullptr);
    ASSERT_NE(console.nt, nullptr);
    auto windowed_imports = imports_of(windowed);
    auto console_imports = imports_of(console);
    const std::set<std::string>& windowed_kernel = windowed_imports["KERNEL32.DLL"];
    const std::set<std::string>& console_kernel = console_imports["KERNEL32.DLL"];
    std::set<std::string> added;
    // set_difference needs sorted input, which std::set gives. If the console image has one name
    // more, `added` holds that name and `missing` stays empty.
    std::set_difference(console_kernel.begin(), console_kernel.end(), windowed_kernel.begin(), windowed_kernel.end(),
                        std::inserter(added, added.end()));
    std::set<std::string> missing;
    std::set_difference(windowed_kernel.begin(), windowed_kernel.end(), console_kernel.begin(), console_kernel.end(),
                        std::inserter(missing, missing.end()));
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(missing.empty()) << *missing.begin();
    // An upper bound: these names may be absent from `added`, for instance when the windowed image
    // imports them too.
    for (const std::string& name : added) {
        EXPECT_TRUE(name == "ExpandEnvironmentStringsW" || name == "GetModuleFileNameW" || name == "LoadLibraryExW")
            << name;
    }
    // Makes sure that the two names really led to one image of each kind; comparing an image with
    // itself would pass the checks above.
    EXPECT_EQ(windowed.nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(console.nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}
