// A load or a start that the system refuses (group policy or AppLocker, App
// Control or Smart App Control, an antivirus, a reputation check): after the
// usual line, one more naming the file, its folder, what refused it and
// what can be done; a message box only for the windowed flavour with
// standard error going nowhere. The refusal comes through the launcher's
// seams for the load and the start, since Wine refuses nothing of the kind.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child/blocked_start.h"
#include "child/child_process.h"
#include "child/library_entry.h"
#include "child/start_failure.h"
#include "diag/diag.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

DWORD g_refusal = 0;

HMODULE refused_load(const wchar_t*, DWORD) {
    SetLastError(g_refusal);
    return nullptr;
}

BOOL WINAPI refused_start(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                          LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    SetLastError(g_refusal);
    return FALSE;
}

// The box's text goes to standard output, where the test reads it.
void recorded_box(const wchar_t* text, const wchar_t* caption) {
    const std::string line = "box[" + narrow(caption) + "]: " + narrow(text) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The headers of a 64-bit PE file as far as its certificate directory, with
// that directory empty or not.
std::string pe_headers(bool is_signed) {
    std::string bytes(1024, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    const size_t optional = 0x40 + 4 + 20;
    bytes[optional] = 0x0B;
    bytes[optional + 1] = 0x02;
    bytes[optional + 108] = 16;  // directory count
    if (is_signed) {
        bytes[optional + 112 + 4 * 8] = 0x10;      // certificate table's offset
        bytes[optional + 112 + 4 * 8 + 5] = 0x02;  // and its size
    }
    return bytes;
}

}  // namespace

// --role refused_start <library|program|status> <code> <windowed|console> <folder>
// Plays the run's last step with the load or start refused with <code>
// (for "status": a program the loader ended with status <code>).
ONEFILE_TEST_ROLE(refused_start) {
    const std::wstring kind = argv[0];
    g_refusal = wcstoul(argv[1], nullptr, 0);
    g_state.flavour = std::wstring(argv[2]) == L"windowed" ? LauncherFlavour::Windowed : LauncherFlavour::Console;
    const std::wstring folder = argv[3];
    g_show_message_box = recorded_box;
    g_load_main_library = refused_load;
    g_create_process = refused_start;
    const ApplicationEntry entry = {g_state.main_library_path, folder.c_str()};
    if (kind == L"library") {
        wcscpy(g_state.main_library_path, (folder + L"\\main.dll").c_str());
        return enter_main_library(entry, argc, argv);
    }
    wcscpy(g_state.unpack_dir, folder.c_str());
    wcscpy(g_state.main_library_path, (folder + L"\\main.exe").c_str());
    g_state.run_folder_fill = RunFolderFill::Written;
    if (kind == L"program") {
        if (start_child_process(argv, program_start(g_state.main_library_path)) == nullptr) exit_process(kFatalExitCode);
        return 0;
    }
    if (report_program_start_failure(g_refusal, entry)) exit_process(kFatalExitCode);
    return 0;
}

namespace {

struct RefusalCase {
    const char* kind;
    const wchar_t* code;
    const char* flavour;
    bool error_stream;          // false: standard error goes nowhere
    const char* first_line;     // how the usual line begins
    const char* refused_file;   // empty: no second line
    const char* refused_by;     // the second line after the folder, in full
    bool box;
};

constexpr char kPolicy[] =
    "blocked by group policy or AppLocker; an administrator can provision the machine copy beside the launcher "
    "(ONEFILE_PROVISION=machine), allow the publisher of the signed files, or set the unpack base (the "
    "UnpackBase policy value or ONEFILE_UNPACK_BASE) to an allowed folder";
constexpr char kAppControl[] =
    "blocked by App Control or Smart App Control; an administrator can provision the machine copy beside the "
    "launcher (ONEFILE_PROVISION=machine) or allow the publisher of the signed files; Smart App Control needs "
    "every file of the bundle signed: 2 of 3 programs and libraries of the bundle are not signed";
constexpr char kAntivirus[] =
    "blocked by an antivirus; its administrator can check the file and release it or allow its publisher";
constexpr char kReputation[] =
    "blocked by a reputation check (Smart App Control); it needs every file of the bundle signed by a publisher "
    "it knows: 2 of 3 programs and libraries of the bundle are not signed";
constexpr char kLoad[] = "Error, load DLL. ([Error ";
constexpr char kLaunch[] = "Error, couldn't launch child ([Error ";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(RefusedStart, TheLineAfterTheUsualOneNamesFileFolderRefuserAndWayOut) {
    ScratchFolder scratch(L"refused");
    const std::wstring folder = scratch.path();
    // Two of the three programs and libraries unsigned; a data file is not
    // counted, and neither is a folder.
    ASSERT_TRUE(write_file(folder + L"\\main.dll", pe_headers(false)));
    ASSERT_TRUE(write_file(folder + L"\\main.exe", "a stand-in that is no image"));
    ASSERT_TRUE(write_file(folder + L"\\lib\\signed.dll", pe_headers(true)));
    ASSERT_TRUE(write_file(folder + L"\\lib\\deeper\\helper.dll", pe_headers(false)));
    ASSERT_TRUE(write_file(folder + L"\\data\\settings.json", "{}"));

    const RefusalCase cases[] = {
        {"library", L"1260", "console", true, kLoad, "main.dll", kPolicy, false},
        {"library", L"1260", "windowed", true, kLoad, "main.dll", kPolicy, false},
        {"library", L"1260", "windowed", false, kLoad, "main.dll", kPolicy, true},
        {"library", L"1260", "console", false, kLoad, "main.dll", kPolicy, false},
        {"library", L"4551", "windowed", true, kLoad, "main.dll", kAppControl, false},
        {"library", L"225", "console", true, kLoad, "main.dll", kAntivirus, false},
        {"library", L"226", "console", true, kLoad, "main.dll", kAntivirus, false},
        {"library", L"4556", "console", true, kLoad, "main.dll", kReputation, false},
        {"library", L"4582", "console", true, kLoad, "main.dll", kReputation, false},
        {"library", L"5", "windowed", false, kLoad, "", "", false},
        {"library", L"4555", "console", true, kLoad, "", "", false},
        {"program", L"1260", "console", true, kLaunch, "main.exe", kPolicy, false},
        {"program", L"4551", "windowed", false, kLaunch, "main.exe", kAppControl, true},
        {"program", L"4559", "console", true, kLaunch, "main.exe", kReputation, false},
        {"program", L"2", "windowed", false, kLaunch, "", "", false},
        {"status", L"0xC0E90002", "console", true, kLaunch, "main.exe", kAppControl, false},
        {"status", L"0xC0000362", "windowed", false, kLaunch, "main.exe", kPolicy, true},
        {"status", L"0xC0000906", "console", true, kLaunch, "main.exe", kAntivirus, false},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + narrow(c.code) + " " + c.flavour +
                     (c.error_stream ? " with standard error" : " without standard error"));
        ProcessOptions options;
        options.no_stderr = !c.error_stream;
        const ProcessResult run =
            run_self_role(L"refused_start", {widen(c.kind), c.code, widen(c.flavour), folder}, options);
        EXPECT_EQ(run.exit_code, 2u);
        const std::string code_text = std::to_string(wcstoul(c.code, nullptr, 0));
        // A status stands for the system error it is reported as.
        const std::string expected_code = std::string(c.kind) == "status"
                                              ? (std::wstring(c.code) == L"0xC0E90002"   ? "4551"
                                                 : std::wstring(c.code) == L"0xC0000362" ? "1260"
                                                                                          : "225")
                                              : code_text;
        const std::string usual = std::string(c.first_line) + expected_code + "] ";
        const std::string refused = std::string(c.refused_file).empty()
                                        ? ""
                                        : "the system refused '" + std::string(c.refused_file) + "' in '" +
                                              narrow(folder) + "': " + c.refused_by;
        if (c.error_stream) {
            const std::vector<std::string> lines = lines_of(run.err);
            ASSERT_GE(lines.size(), 2u) << run.err;
            EXPECT_EQ(lines[0].rfind(usual, 0), 0u) << run.err;
            // The system's text ends its line, so the usual line closes on
            // the next one; the refusal is the line after that, or none.
            EXPECT_EQ(lines[1], ")");
            if (refused.empty()) {
                EXPECT_EQ(lines.size(), 2u) << run.err;
            } else {
                ASSERT_EQ(lines.size(), 3u) << run.err;
                EXPECT_EQ(lines[2], refused);
            }
        } else {
            EXPECT_EQ(run.err, "");
        }
        if (c.box) {
            // The same two lines, the usual one closed on its own line.
            const std::vector<std::string> box = lines_of(run.out);
            ASSERT_EQ(box.size(), 2u) << run.out;
            EXPECT_EQ(box[0].rfind("box[" + narrow(product_name()) + "]: " + usual, 0), 0u) << run.out;
            EXPECT_EQ(box[0].back(), ')') << run.out;
            EXPECT_EQ(box[1], refused);
        } else {
            EXPECT_EQ(run.out.find("box["), std::string::npos) << run.out;
        }
    }
}
