// Launches the way package managers make them: through a symbolic link to
// the launcher (winget's Links folder), through a folder reached by a
// junction (scoop's `current`), through a console shim that starts the
// launcher with inherited handles and waits (scoop's and Chocolatey's
// shims), and through `cmd /c`. Under Wine a Unix symbolic link inside the
// drive stands in for both links: GetFinalPathNameByHandleW resolves it and
// no attribute shows it. For a library launched in two processes, a packed
// program and a library in place: the arguments, the exit code (all 32
// bits), Ctrl+C, the run folder removed, and the child recognised as the
// child (one unpack, the application's parent the launcher that was started).
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/app_text.h"
#include "tests/support/console_host.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

using Report = std::map<std::string, std::string>;

enum class Kind { Library, Program, InPlace };
enum class Route { Direct, FileLink, FolderLink, Shim, Cmd };

struct Target {
    Kind kind;
    const wchar_t* file;  // in targets\ beside the test program (see CMakeLists.txt)
    const char* name;
};

constexpr Target kTargets[] = {
    {Kind::Library, L"shipped-library.exe", "Library"},
    {Kind::Program, L"shipped-program.exe", "Program"},
    {Kind::InPlace, L"shipped-in-place.exe", "InPlace"},
};

const char* route_name(Route route) {
    switch (route) {
        case Route::Direct: return "Direct";
        case Route::FileLink: return "FileLink";
        case Route::FolderLink: return "FolderLink";
        case Route::Shim: return "Shim";
        case Route::Cmd: return "Cmd";
    }
    return "";
}

Report parse_report(const std::string& out) {
    Report report;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
}

void write_text(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

struct Case {
    Target target;
    Route route;
};

class ThroughLinks : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::wstring name = widen(testing::UnitTest::GetInstance()->current_test_info()->name());
        for (wchar_t& c : name) c = c == L'/' ? L'_' : c;
        const std::wstring base = test_program_folder() + L"\\work";
        CreateDirectoryW(base.c_str(), nullptr);
        work_ = make_fresh_folder(base, name);
        ASSERT_FALSE(work_.empty());
        const std::wstring real = test_program_folder() + L"\\targets\\" + GetParam().target.file;
        ASSERT_NE(GetFileAttributesW(real.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(real);
    }
    void TearDown() override {
        for (DWORD parent : parents_) EXPECT_FALSE(has_unpack_folder_of(parent)) << "left by launch " << parent;
        delete_tree_for_tests(work_);
    }

    // The path a route starts: the launcher itself, the link to it, the
    // launcher in the linked folder, or a shim whose .shim file names the
    // launcher in the linked folder (as scoop's do, through `current`).
    std::wstring entry_point(Route route) {
        const std::wstring file = GetParam().target.file;
        const std::wstring folder = test_program_folder();
        switch (route) {
            case Route::Direct: return folder + L"\\targets\\" + file;
            case Route::FileLink: return folder + L"\\links\\" + file;
            case Route::FolderLink:
            case Route::Cmd: return folder + L"\\links\\current\\" + file;
            case Route::Shim: {
                const std::wstring shim = work_ + L"\\" + file;
                EXPECT_TRUE(CopyFileW((folder + L"\\shim.exe").c_str(), shim.c_str(), FALSE));
                write_text(shim.substr(0, shim.size() - 4) + L".shim",
                           "path = " + narrow(folder + L"\\links\\current\\" + file) + "\r\n");
                return shim;
            }
        }
        return {};
    }

    // Runs the route with `arguments`; `launcher_id` receives the id of the
    // launcher's own process where the test can know it (not through cmd).
    ProcessResult launch(Route route, const std::vector<std::wstring>& arguments, DWORD* launcher_id) {
        const std::wstring entry = entry_point(route);
        std::wstring tail;
        for (const std::wstring& argument : arguments) tail += L" " + quote_argument(argument);
        ProcessOptions options;
        std::wstring command = quote_argument(entry) + tail;
        const std::wstring pid_file = work_ + L"\\shim.pid";
        if (route == Route::Cmd) {
            command = L"cmd.exe /d /c \"" + command + L"\"";
        } else {
            options.application = entry;
        }
        if (route == Route::Shim) options.set_env.push_back({L"ONEFILE_TEST_SHIM_PID_FILE", pid_file});
        ProcessResult run = run_process(command, options);
        EXPECT_TRUE(run.started) << "error " << run.start_error;
        EXPECT_FALSE(run.timed_out);
        *launcher_id = 0;
        if (route == Route::Shim) {
            *launcher_id = static_cast<DWORD>(std::stoul("0" + read_whole_file(pid_file)));
        } else if (route != Route::Cmd) {
            *launcher_id = run.process_id;
        }
        return run;
    }

    std::wstring work_;
    std::vector<DWORD> parents_;
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const Target& target : kTargets) {
        for (Route route : {Route::Direct, Route::FileLink, Route::FolderLink, Route::Shim, Route::Cmd}) {
            cases.push_back({target, route});
        }
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.target.name) + "_" + route_name(info.param.route);
}

}  // namespace

TEST_P(ThroughLinks, ArgumentsExitCodeAndTheChildRecognised) {
    const Case& c = GetParam();
    const std::vector<std::wstring> arguments = {L"report", L"two words", L"gr\u00fc\u00dfe", L"a\"b"};
    DWORD launcher = 0;
    const ProcessResult run = launch(c.route, arguments, &launcher);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    Report report = parse_report(run.out);
    ASSERT_TRUE(report.count("pid")) << run.out << run.err;
    EXPECT_EQ(run.out.find("pid=", run.out.find("pid=") + 1), std::string::npos) << "more than one report:\n" << run.out;
    EXPECT_EQ(report["argc"], std::to_string(arguments.size() + 1));
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(report["arg" + std::to_string(i + 1)], narrow(arguments[i])) << "argument " << i + 1;
    }
    const std::string parent = report["QAVRIN_ONEFILE_PARENT"];
    if (c.target.kind == Kind::InPlace) {
        // One process: the application runs in the launcher's.
        EXPECT_EQ(parent, "(unset)");
        if (launcher != 0) EXPECT_EQ(report["pid"], std::to_string(launcher));
    } else {
        // The launcher started its child, and the child took the hand-over
        // instead of unpacking again as a parent of its own.
        ASSERT_NE(parent, "(unset)");
        EXPECT_NE(parent, report["pid"]);
        if (launcher != 0) EXPECT_EQ(parent, std::to_string(launcher));
        const std::string folder = "onefile_" + parent + "_" + report["QAVRIN_ONEFILE_START"];
        EXPECT_NE(report["module"].find(folder), std::string::npos) << report["module"];
        parents_.push_back(static_cast<DWORD>(std::stoul(parent)));
    }

    const ProcessResult ended = launch(c.route, {L"exit", L"0x12345678"}, &launcher);
    EXPECT_EQ(ended.exit_code, 0x12345678u) << ended.err;
}

TEST_P(ThroughLinks, CtrlCReachesTheApplicationAndItsCodeComesBack) {
    const Case& c = GetParam();
    if (c.route == Route::Direct || c.route == Route::Cmd) GTEST_SKIP() << "a link and a shim are the routes here";
    const std::wstring ready = work_ + L"\\running";
    const ConsoleRun run = run_in_console(work_ + L"\\console.txt", entry_point(c.route),
                                          {L"handle-events", L"5", ready}, L"ctrl-c", ready);
    ASSERT_EQ(run.facts.at("delivered"), "1");
    EXPECT_EQ(run.facts.at("application_seen"), "1");
    EXPECT_EQ(run.facts.at("application_gone"), "1");
    EXPECT_EQ(run.exit_code(), 5u) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(Routes, ThroughLinks, testing::ValuesIn(all_cases()), case_name);
