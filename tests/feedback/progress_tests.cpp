// What a long unpack shows, as whole launches under Wine with the decoder
// slowed to the pace of a large bundle: the window (its delay, its title
// and text, Cancel by click and by close, two launches at once), the
// starts that show nothing, and the console flavour's line. The launchers
// are copies of this program (console) and of progress-window-launcher.exe
// (windowed), each carrying a bundle of the hardening tests' application
// and data enough for a couple of dozen decode calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/settings_block.h"
#include "feedback/feedback.h"
#include "launcher/state.h"
#include "tests/feedback/progress_roles.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/console_host.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr uint32_t kCancelledCode = 1223;
constexpr uint32_t kTokenCode = 7;
// 24 decode calls of 128 KiB at this pace: about three seconds.
constexpr size_t kDataBytes = 3 << 20;
constexpr int kSlowBlockMilliseconds = 120;
constexpr DWORD kPollMilliseconds = 20;
constexpr DWORD kWaitMilliseconds = 30000;
const std::wstring kProduct = L"Progress Test \u00c5";

enum class Flavour { Windowed, Console };

// Bytes no compressor shrinks, so the decoder's work follows their size.
std::string noise(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Workspace {
    std::wstring base;
    std::wstring temp;
    std::wstring exe;
    std::wstring facts;
};

// A launcher of `flavour` with the test application and its data, in a
// folder of its own with a temporary folder beside it.
Workspace make_workspace(const std::wstring& stem, Flavour flavour) {
    Workspace workspace;
    workspace.base = make_fresh_folder(temp_folder(), stem);
    workspace.temp = workspace.base + L"\\temp";
    CreateDirectoryW(workspace.temp.c_str(), nullptr);
    workspace.exe = workspace.base + L"\\launcher.exe";
    workspace.facts = workspace.base + L"\\facts.txt";
    const std::wstring source = flavour == Flavour::Console
                                    ? self_path()
                                    : test_program_folder() + L"\\progress-window-launcher.exe";
    EXPECT_TRUE(CopyFileW(source.c_str(), workspace.exe.c_str(), FALSE));
    const std::string library = read_whole_file(test_program_folder() + L"\\apps\\hardening_app.dll");
    EXPECT_FALSE(library.empty());
    EXPECT_TRUE(attach_bundle(workspace.exe, make_bundle({{L"hardening_app.dll", library},
                                                          {L"data\\large.bin", noise(kDataBytes)}})));
    return workspace;
}

// Writes `value` into the 32-bit settings field at `offset` of the
// launcher's settings block, as the packing tool would.
void set_settings_field(const std::wstring& exe, size_t offset, uint32_t value) {
    std::string bytes = read_whole_file(exe);
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    const size_t block = bytes.find(marker);
    ASSERT_NE(block, std::string::npos);
    ASSERT_EQ(bytes.find(marker, block + 1), std::string::npos);
    for (size_t i = 0; i < 4; ++i) bytes[block + offset + i] = static_cast<char>(value >> (8 * i));
    ASSERT_TRUE(write_file(exe, bytes));
}

ProcessOptions launch_options(const Workspace& workspace, int block_milliseconds) {
    ProcessOptions options;
    options.set_env = {{L"TMP", workspace.temp}, {L"TEMP", workspace.temp}, {kFactsVariable, workspace.facts}};
    if (block_milliseconds > 0) options.set_env.push_back({kBlockDelayVariable, std::to_wstring(block_milliseconds)});
    options.application = workspace.exe;
    options.timeout_ms = 120000;
    return options;
}

std::wstring command_line(const Workspace& workspace, const std::vector<std::wstring>& application_arguments) {
    std::wstring command = quote_argument(workspace.exe) + L" --role progress_launch";
    for (const std::wstring& argument : application_arguments) command += L" " + quote_argument(argument);
    return command;
}

std::future<ProcessResult> start_launch(const Workspace& workspace, const ProcessOptions& options,
                                        const std::vector<std::wstring>& arguments = {L"token", L"x", L"7"}) {
    const std::wstring command = command_line(workspace, arguments);
    return std::async(std::launch::async, [command, options] { return run_process(command, options); });
}

struct SeenWindow {
    HWND window;
    DWORD process;
    std::wstring title;
    std::wstring text;
    HWND cancel;
};

std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// The visible progress windows on the desktop.
std::vector<SeenWindow> progress_windows() {
    std::vector<SeenWindow> seen;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (wcscmp(name, kProgressWindowClass) != 0 || !IsWindowVisible(window)) return TRUE;
            SeenWindow one = {window, 0, text_of(window), L"", FindWindowExW(window, nullptr, L"Button", nullptr)};
            GetWindowThreadProcessId(window, &one.process);
            const HWND label = FindWindowExW(window, nullptr, L"Static", nullptr);
            if (label != nullptr) one.text = text_of(label);
            reinterpret_cast<std::vector<SeenWindow>*>(found)->push_back(one);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
}

// Polls until `count` progress windows are up or the launch has ended.
std::vector<SeenWindow> wait_for_windows(size_t count, std::future<ProcessResult>& launch) {
    for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        std::vector<SeenWindow> seen = progress_windows();
        if (seen.size() >= count) return seen;
        if (launch.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return seen;
        Sleep(kPollMilliseconds);
    }
    return progress_windows();
}

// Watches for a progress window for the whole of a launch.
struct Watched {
    ProcessResult run;
    bool window_seen = false;
    double first_seen_seconds = 0;
};

Watched watch_launch(std::future<ProcessResult> launch) {
    Watched watched;
    const auto start = std::chrono::steady_clock::now();
    while (launch.wait_for(std::chrono::milliseconds(kPollMilliseconds)) != std::future_status::ready) {
        if (!watched.window_seen && !progress_windows().empty()) {
            watched.window_seen = true;
            watched.first_seen_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    watched.run = launch.get();
    return watched;
}

bool loaded_a_window_library(const std::string& loads) {
    std::string lowered = loads;
    for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lowered.find("user32") != std::string::npos || lowered.find("gdi32") != std::string::npos;
}

}  // namespace

// --- The rule and the race, in this process --------------------------------------

TEST(FeedbackRule, ShowsOnlyAfterTheDelayAndWhenTheRestTakesAtLeastASecond) {
    struct Row {
        uint64_t elapsed, read, total;
        bool due;
    } const rows[] = {
        {799, 1, 100, false},     // before the delay, however far to go
        {800, 0, 100, true},      // nothing read yet: a long way to go
        {800, 40, 100, true},     // 1.2 s to go at this pace
        {800, 44, 100, true},     // 1.018 s
        {800, 45, 100, false},    // 0.978 s
        {800, 100, 100, false},   // done
        {5000, 90, 100, false},   // 0.56 s
        {5000, 80, 100, true},    // 1.25 s
        {800, 1, 0, false},       // nothing to read at all
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.elapsed) + " ms, " + std::to_string(row.read) + " of " +
                     std::to_string(row.total));
        EXPECT_EQ(feedback_due(row.elapsed, row.read, row.total), row.due);
    }
}

TEST(FeedbackRace, TheFirstOfCancelAndStartWins) {
    g_state.progress.course = static_cast<int32_t>(RunCourse::Open);
    EXPECT_FALSE(run_cancelled());
    g_state.progress.course = static_cast<int32_t>(RunCourse::Cancelled);
    EXPECT_TRUE(run_cancelled());
    EXPECT_FALSE(commit_to_start()) << "a Cancel after the last file still ends the run";
    EXPECT_EQ(g_state.progress.course, static_cast<int32_t>(RunCourse::Cancelled));
    g_state.progress.course = static_cast<int32_t>(RunCourse::Open);
    EXPECT_TRUE(commit_to_start());
    EXPECT_EQ(g_state.progress.course, static_cast<int32_t>(RunCourse::Committed));
    EXPECT_FALSE(run_cancelled());
    g_state.progress.course = static_cast<int32_t>(RunCourse::Open);
}

// --- The window ---------------------------------------------------------------------

// A slow unpack shows the window after the delay, with the product's name,
// and the window is gone once the application runs.
TEST(ProgressWindow, ASlowUnpackShowsItAfterTheDelayAndItClosesWhenTheApplicationRuns) {
    const Workspace workspace = make_workspace(L"progress_window", Flavour::Windowed);
    const std::wstring ready = workspace.base + L"\\ready", go = workspace.base + L"\\go";
    const auto start = std::chrono::steady_clock::now();
    std::future<ProcessResult> launch =
        start_launch(workspace, launch_options(workspace, kSlowBlockMilliseconds), {L"pause", ready, go});
    const std::vector<SeenWindow> seen = wait_for_windows(1, launch);
    const double shown_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(shown_after, kFeedbackDelayMilliseconds / 1000.0);
    EXPECT_EQ(seen[0].title, kProduct);
    EXPECT_EQ(seen[0].text, L"Starting " + kProduct + L"\u2026");
    EXPECT_NE(seen[0].cancel, nullptr);
    EXPECT_EQ(text_of(seen[0].cancel), L"Cancel");
    EXPECT_EQ(GetWindowLongW(seen[0].window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "never topmost";

    for (DWORD waited = 0; !exists(ready) && waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    ASSERT_TRUE(exists(ready));
    // It stays its least time, then goes while the application runs.
    for (DWORD waited = 0; !progress_windows().empty() && waited < 5000; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    EXPECT_TRUE(progress_windows().empty()) << "the window outlived the start";
    write_file(go, "go");
    const ProcessResult run = launch.get();
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

// Cancel, by its button or by closing the window, stops the unpack and
// removes everything: exit 1223, no message, nothing in %TEMP%, and no
// application started.
TEST(ProgressWindow, CancelByClickOrCloseRemovesEverythingAndEndsWith1223) {
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "Cancel clicked" : "window closed");
        const Workspace workspace = make_workspace(L"progress_cancel", Flavour::Windowed);
        std::future<ProcessResult> launch = start_launch(workspace, launch_options(workspace, kSlowBlockMilliseconds));
        const std::vector<SeenWindow> seen = wait_for_windows(1, launch);
        ASSERT_EQ(seen.size(), 1u);
        if (click) {
            SendMessageW(seen[0].cancel, BM_CLICK, 0, 0);
        } else {
            PostMessageW(seen[0].window, WM_CLOSE, 0, 0);
        }
        const ProcessResult run = launch.get();
        EXPECT_EQ(run.exit_code, kCancelledCode);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(exists(workspace.facts)) << "the application was started";
        EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
        EXPECT_TRUE(progress_windows().empty());
        delete_tree_for_tests(workspace.base);
    }
}

// A first warm start builds the store while the window is up: a Cancel
// then leaves no store, half-built or whole, beside no run folder.
TEST(ProgressWindow, CancelWhileTheStoreIsBuiltLeavesNoStore) {
    const Workspace workspace = make_workspace(L"progress_store", Flavour::Windowed);
    set_settings_field(workspace.exe, kWarmStartModeOffset, static_cast<uint32_t>(WarmStartMode::On));
    const std::wstring store = workspace.base + L"\\store";
    ASSERT_TRUE(CreateDirectoryW(store.c_str(), nullptr));
    ProcessOptions options = launch_options(workspace, kSlowBlockMilliseconds);
    options.set_env.push_back({kStoreVariable, store});
    std::future<ProcessResult> launch = start_launch(workspace, options);
    const std::vector<SeenWindow> seen = wait_for_windows(1, launch);
    ASSERT_EQ(seen.size(), 1u);
    SendMessageW(seen[0].cancel, BM_CLICK, 0, 0);
    const ProcessResult run = launch.get();
    EXPECT_EQ(run.exit_code, kCancelledCode) << run.out << run.err;
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    // Only the product's folders and the store's lock may stay.
    for (const std::wstring& file : files_below(store)) {
        EXPECT_EQ(file.size() >= 5 && file.compare(file.size() - 5, 5, L".lock") == 0, true) << narrow(file);
    }
    delete_tree_for_tests(workspace.base);
}

// Two launches at once: two windows, and a Cancel in one ends only its run.
TEST(ProgressWindow, TwoLaunchesShowTwoWindowsAndEachCancelsOnlyItsOwn) {
    const Workspace first = make_workspace(L"progress_first", Flavour::Windowed);
    const Workspace second = make_workspace(L"progress_second", Flavour::Windowed);
    std::future<ProcessResult> first_launch = start_launch(first, launch_options(first, kSlowBlockMilliseconds));
    std::future<ProcessResult> second_launch = start_launch(second, launch_options(second, kSlowBlockMilliseconds));
    const std::vector<SeenWindow> seen = wait_for_windows(2, first_launch);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_NE(seen[0].process, seen[1].process);
    SendMessageW(seen[0].cancel, BM_CLICK, 0, 0);
    const ProcessResult first_run = first_launch.get();
    const ProcessResult second_run = second_launch.get();
    const ProcessResult& cancelled = first_run.process_id == seen[0].process ? first_run : second_run;
    const ProcessResult& finished = first_run.process_id == seen[0].process ? second_run : first_run;
    EXPECT_EQ(cancelled.exit_code, kCancelledCode);
    EXPECT_EQ(finished.exit_code, kTokenCode) << finished.out << finished.err;
    EXPECT_EQ(names_in(first.temp), std::vector<std::wstring>{});
    EXPECT_EQ(names_in(second.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(first.base);
    delete_tree_for_tests(second.base);
}

// Starts that show nothing, and make no thread and load no window library
// before the application starts: an unpack that ends before the delay, a
// start asked to be hidden, and a launcher made with --no-progress.
TEST(ProgressWindow, NothingIsShownOrMadeForAShortUnpackAHiddenStartOrNoProgress) {
    enum class Case { Short, Hidden, NoProgress };
    struct Row {
        const char* what;
        Case which;
    } const rows[] = {{"short unpack", Case::Short}, {"hidden start", Case::Hidden}, {"--no-progress", Case::NoProgress}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Workspace workspace = make_workspace(L"progress_none", Flavour::Windowed);
        ProcessOptions options = launch_options(workspace, row.which == Case::Short ? 0 : kSlowBlockMilliseconds);
        if (row.which == Case::Hidden) options.show_window = SW_HIDE;
        if (row.which == Case::NoProgress) {
            set_settings_field(workspace.exe, kProgressFeedbackOffset, static_cast<uint32_t>(ProgressFeedback::Off));
        }
        const Watched watched = watch_launch(start_launch(workspace, options));
        EXPECT_EQ(watched.run.exit_code, kTokenCode) << watched.run.out << watched.run.err;
        EXPECT_FALSE(watched.window_seen);
        const auto facts = read_launch_facts(workspace.facts);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts.at("threads"), "0");
        EXPECT_FALSE(loaded_a_window_library(facts.at("loads"))) << facts.at("loads");
        EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
        delete_tree_for_tests(workspace.base);
    }
}

// A window the system will not make (its library cannot be loaded) never
// fails the launch: the thread gives up and the unpack goes on.
TEST(ProgressWindow, AWindowThatCannotBeMadeLeavesTheLaunchAsItWas) {
    const Workspace workspace = make_workspace(L"progress_refused", Flavour::Windowed);
    ProcessOptions options = launch_options(workspace, kSlowBlockMilliseconds);
    options.set_env.push_back({kRefuseVariable, L"user32.dll"});
    const Watched watched = watch_launch(start_launch(workspace, options));
    EXPECT_EQ(watched.run.exit_code, kTokenCode) << watched.run.out << watched.run.err;
    EXPECT_EQ(watched.run.err, "");
    EXPECT_FALSE(watched.window_seen);
    const auto facts = read_launch_facts(workspace.facts);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts.at("threads"), "1") << "the feedback was never due";
    EXPECT_NE(facts.at("loads").find("user32.dll;"), std::string::npos) << facts.at("loads");
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

// --- The console line ------------------------------------------------------------------

// In a console of its own: the line is written in place while the unpack
// runs, then blanked, so the application's first line starts the row.
TEST(ConsoleLine, OnAConsoleTheLineIsShownAndErasedBeforeTheApplicationWrites) {
    const Workspace workspace = make_workspace(L"progress_console", Flavour::Console);
    SetEnvironmentVariableW(kBlockDelayVariable, std::to_wstring(kSlowBlockMilliseconds).c_str());
    SetEnvironmentVariableW(kFactsVariable, workspace.facts.c_str());
    wchar_t own_tmp[MAX_PATH] = {}, own_temp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", own_tmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", own_temp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", workspace.temp.c_str());
    SetEnvironmentVariableW(L"TEMP", workspace.temp.c_str());
    SetEnvironmentVariableW(L"CI", nullptr);
    const ConsoleRun run = run_in_console(workspace.base + L"\\console.txt", workspace.exe,
                                          {L"--role", L"progress_launch", L"token", L"x", L"7"});
    SetEnvironmentVariableW(L"TMP", own_tmp[0] != 0 ? own_tmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", own_temp[0] != 0 ? own_temp : nullptr);
    SetEnvironmentVariableW(kBlockDelayVariable, nullptr);
    SetEnvironmentVariableW(kFactsVariable, nullptr);
    EXPECT_EQ(run.exit_code(), kTokenCode) << run.screen;
    const auto facts = read_launch_facts(workspace.facts);
    ASSERT_FALSE(facts.empty());
    const std::wstring line = L"Unpacking " + kProduct + L"\u2026 ";
    EXPECT_EQ(facts.at("console").rfind(narrow(line), 0), 0u) << facts.at("console");
    EXPECT_NE(facts.at("console").find("%|"), std::string::npos) << facts.at("console");
    EXPECT_EQ(facts.at("threads"), "1");
    EXPECT_FALSE(loaded_a_window_library(facts.at("loads"))) << facts.at("loads");
    // At least the line with the shortest percentage, "0%".
    EXPECT_GE(std::stoul(facts.at("erased")), line.size() + 2);
    EXPECT_EQ(run.screen.find("Unpacking"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.rfind("token=x\n", 0), 0u) << run.screen;
    EXPECT_EQ(names_in(workspace.temp), std::vector<std::wstring>{});
    delete_tree_for_tests(workspace.base);
}

// Standard error a pipe, or the variable CI set in a console: no line, no
// thread.
TEST(ConsoleLine, NoLineThroughAPipeOrUnderCi) {
    {
        SCOPED_TRACE("pipe");
        const Workspace workspace = make_workspace(L"progress_pipe", Flavour::Console);
        const ProcessResult run =
            run_process(command_line(workspace, {L"token", L"x", L"7"}), launch_options(workspace, kSlowBlockMilliseconds));
        EXPECT_EQ(run.exit_code, kTokenCode);
        EXPECT_EQ(run.err, "");
        const auto facts = read_launch_facts(workspace.facts);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts.at("console"), "");
        EXPECT_EQ(facts.at("threads"), "0");
        delete_tree_for_tests(workspace.base);
    }
    {
        SCOPED_TRACE("CI in a console");
        const Workspace workspace = make_workspace(L"progress_ci", Flavour::Console);
        SetEnvironmentVariableW(kBlockDelayVariable, std::to_wstring(kSlowBlockMilliseconds).c_str());
        SetEnvironmentVariableW(kFactsVariable, workspace.facts.c_str());
        SetEnvironmentVariableW(L"CI", L"true");
        const ConsoleRun run = run_in_console(workspace.base + L"\\console.txt", workspace.exe,
                                              {L"--role", L"progress_launch", L"token", L"x", L"7"});
        SetEnvironmentVariableW(L"CI", nullptr);
        SetEnvironmentVariableW(kBlockDelayVariable, nullptr);
        SetEnvironmentVariableW(kFactsVariable, nullptr);
        EXPECT_EQ(run.exit_code(), kTokenCode) << run.screen;
        const auto facts = read_launch_facts(workspace.facts);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts.at("console"), "");
        EXPECT_EQ(facts.at("threads"), "0");
        delete_tree_for_tests(workspace.base);
    }
}
