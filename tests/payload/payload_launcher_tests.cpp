// Launchers built by add_onefile_launcher: the bundle is in the executable as
// resource RT_RCDATA 27 under the neutral language, byte for byte the
// packer's file; a launcher with a wrong signature or with no bundle stops
// with the header message. This program links the demo launcher's resources
// as well, so the resource lookup is checked in-process.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/state.h"
#include "payload/payload.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr WORD kBundleId = 27;
constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.\r\n";

std::wstring beside_this_program(const std::wstring& relative) {
    const std::wstring self = self_path();
    return self.substr(0, self.find_last_of(L'\\') + 1) + relative;
}

// A file the build made; its absence is a fault of the build, said here.
std::string read_file(const std::wstring& path) {
    EXPECT_TRUE(is_file(path)) << narrow(path);
    return read_whole_file(path);
}

struct BundleResource {
    bool loaded = false;  // the executable could be opened as data
    bool found = false;
    std::string bytes;
};

// RT_RCDATA 27 of another executable, looked up under the neutral language
// as the launcher stores it.
BundleResource bundle_resource_of(const std::wstring& executable) {
    BundleResource resource;
    HMODULE module = LoadLibraryExW(executable.c_str(),
                                    nullptr,                     // reserved
                                    LOAD_LIBRARY_AS_DATAFILE);   // resources only, no code runs
    if (module == nullptr) return resource;
    resource.loaded = true;
    HRSRC found = FindResourceExW(module,
                                  MAKEINTRESOURCEW(10),          // RT_RCDATA
                                  MAKEINTRESOURCEW(kBundleId),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found != nullptr) {
        resource.found = true;
        const void* bytes = LockResource(LoadResource(module, found));
        resource.bytes.assign(static_cast<const char*>(bytes), SizeofResource(module, found));
    }
    FreeLibrary(module);
    return resource;
}

TEST(LauncherImage, BundleFromTheFolderIsRcdata27ByteForByte) {
    const std::string bundle = read_file(beside_this_program(L"payload_demo_launcher.onefile\\bundle.bin"));
    ASSERT_GT(bundle.size(), 16u);
    ASSERT_EQ(bundle.substr(0, 3), "KAY");
    const BundleResource resource = bundle_resource_of(beside_this_program(L"payload-demo.exe"));
    ASSERT_TRUE(resource.loaded);
    ASSERT_TRUE(resource.found);
    EXPECT_EQ(resource.bytes.size(), bundle.size());
    EXPECT_TRUE(resource.bytes == bundle);

    const BundleResource wrong = bundle_resource_of(beside_this_program(L"payload-wrong-signature.exe"));
    ASSERT_TRUE(wrong.found);
    EXPECT_EQ(wrong.bytes, read_file(beside_this_program(L"wrong_signature.bin")));

    const BundleResource none = bundle_resource_of(beside_this_program(L"payload-no-bundle.exe"));
    ASSERT_TRUE(none.loaded);
    EXPECT_FALSE(none.found);
}

TEST(LauncherImage, ResourceLookupLocksTheBundleInPlaceAndItReadsAsTheFolder) {
    const std::string bundle = read_file(beside_this_program(L"payload_demo_launcher.onefile\\bundle.bin"));
    memset(static_cast<void*>(&g_state), 0, sizeof g_state);
    payload_open();
    ASSERT_NE(g_state.payload_cursor, nullptr);
    ASSERT_EQ(g_state.payload_size, bundle.size());
    EXPECT_EQ(memcmp(g_state.payload_cursor, bundle.data(), bundle.size()), 0);
    // In place: the bytes are inside this program's image, not a copy.
    MEMORY_BASIC_INFORMATION region;
    ASSERT_NE(VirtualQuery(g_state.payload_cursor, &region, sizeof region), 0u);
    EXPECT_EQ(region.AllocationBase, GetModuleHandleW(nullptr));

    payload_check_header();
    payload_begin_decoding();
    const wchar_t* const expected[] = {
        L"bin\\sample_app.dll",
        L"data\\assets\\images\\pattern.bin",
        L"data\\assets\\settings.json",
        L"data\\docs\\readme.txt",
    };
    for (const wchar_t* name : expected) {
        SCOPED_TRACE(narrow(name));
        std::wstring read_name;
        for (wchar_t unit = 1; unit != 0;) {
            payload_read(&unit, sizeof unit);
            if (unit != 0) read_name += unit;
        }
        EXPECT_EQ(read_name, name);
        uint64_t size = 0;
        payload_read(&size, sizeof size);
        const std::string file = read_file(beside_this_program(L"demo_app\\" + std::wstring(name)));
        ASSERT_EQ(size, file.size());
        std::string content(file.size(), '\0');
        payload_read(content.data(), content.size());
        EXPECT_TRUE(content == file);
    }
    wchar_t end_of_list = 1;
    payload_read(&end_of_list, sizeof end_of_list);
    EXPECT_EQ(end_of_list, 0);
    payload_end_decoding();
}

TEST(LauncherRun, WrongSignatureOrNoBundleStopsWithTheHeaderMessage) {
    for (const wchar_t* launcher : {L"payload-wrong-signature.exe", L"payload-no-bundle.exe"}) {
        SCOPED_TRACE(narrow(launcher));
        ProcessOptions options;
        // A marker from an outer run would make it a child; this is a first start.
        options.unset_env = {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START"};
        const ProcessResult run = run_process(quote_argument(beside_this_program(launcher)), options);
        ASSERT_TRUE(run.started) << run.start_error;
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.out, kHeaderMessage);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
