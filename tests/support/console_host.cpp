/*
 * Runs a launcher in a separate console and brings back what happened there. run_in_console starts
 * this same program in the console_host role; that role starts the launcher, types, sends the
 * event, waits, and leaves a file of key=value lines and a second file with the screen. The two
 * processes share nothing but the command line and those files, so the files are read after the
 * helper has been waited for. The await_event role is a yardstick started beside the launcher to
 * receive the same event.
 */
#include "tests/support/console_host.h"

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

constexpr DWORD kLaunchTimeoutMs = 60000;

// TRUE reports the event as handled, so the system's default handler does not end the helper
// before it has written its results.
BOOL WINAPI survive_the_event(DWORD) { return TRUE; }

// Types `text` and Enter into this process's console.
void type_into_console(const std::wstring& text) {
    // Opening the console by name reaches its input buffer even where the standard input handle
    // points elsewhere.
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    std::vector<INPUT_RECORD> records;
    // Each character becomes a key press and a key release, so "ab" with its Enter makes 6
    // records. Enter is a carriage return here, as the keyboard sends it, not a line feed.
    for (wchar_t c : text + L"\r") {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD record = {};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent.bKeyDown = down;
            record.Event.KeyEvent.wRepeatCount = 1;
            record.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            record.Event.KeyEvent.uChar.UnicodeChar = c;
            records.push_back(record);
        }
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
    CloseHandle(input);
}

// Every line of this process's console screen, trailing blanks removed.
std::string read_screen() {
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    std::string screen;
    if (!GetConsoleScreenBufferInfo(output, &info)) {
        // Wine's console host keeps no screen without a graphics driver
        // (scripts/wine-prefix.sh sets the null one).
        screen = "(no screen buffer to read: error " + std::to_string(GetLastError()) + ")\n";
    } else {
        std::wstring row(info.dwSize.X, L' ');
        // Reading stops at the cursor's row, since the buffer can be far taller than what was
        // written; the second bound keeps y inside the buffer.
        for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
            DWORD got = 0;
            ReadConsoleOutputCharacterW(output, row.data(), info.dwSize.X, COORD{0, y}, &got);
            std::wstring line = row.substr(0, got);
            // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
            // erased and an empty line remains.
            line.erase(line.find_last_not_of(L' ') + 1);
            screen += narrow(line) + "\n";
        }
    }
    CloseHandle(output);
    return screen;
}

// 0 means that there is no id to read yet; console_host goes on polling while it gets 0.
DWORD process_id_in(const std::wstring& path) {
    const std::string text = read_whole_file(path);
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
}

}  // namespace

// A process that leaves console events to the system: what the system's
// default handling makes of an event here, to compare the launcher with.
ONEFILE_TEST_ROLE(await_event) {
    // 96 is the exit code when no event ended the process during the sleep, which sets it apart
    // from an end by the default handling.
    Sleep(kLaunchTimeoutMs);
    return 96;
}

//   --role console_host <result file> <ready file|-> <none|ctrl-c|ctrl-break> <typed line|-> <launcher> <args...>
ONEFILE_TEST_ROLE(console_host) {
    if (argc < 5) return 3;
    const std::wstring result_file = argv[0], ready_file = argv[1], event = argv[2], typed = argv[3];
    // A handler function counts for this process alone, so the launcher and the reference process
    // keep the default handling. Ignoring Ctrl+C through a null handler instead would be inherited
    // by both and spoil the comparison.
    SetConsoleCtrlHandler(survive_the_event, TRUE);
    std::map<std::string, std::string> facts;

    std::wstring command = quote_argument(argv[4]);
    for (int i = 5; i < argc; ++i) command += L" " + quote_argument(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher = {};
    if (!CreateProcessW(argv[4], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &launcher)) {
        // No result file is written on this path, so the caller finds no "ended" fact and fails
        // the test.
        return 4;
    }
    CloseHandle(launcher.hThread);
    facts["pid"] = std::to_string(launcher.dwProcessId);

    // The application's process, once it says it runs.
    HANDLE application = nullptr;
    if (ready_file != L"-") {
        // Polls up to 600 times 50 ms, about 30 seconds. If no id appears, OpenProcess gets 0 and
        // fails, and the run goes on with application_seen=0. A handle opened while the
        // application runs keeps its exit code readable after it has ended.
        for (int waited = 0; waited < 600 && process_id_in(ready_file) == 0; ++waited) Sleep(50);
        application = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id_in(ready_file));
        facts["application_seen"] = application != nullptr ? "1" : "0";
    }
    if (typed != L"-") type_into_console(typed);

    ULONGLONG sent = GetTickCount64();
    PROCESS_INFORMATION reference = {};
    if (event != L"none") {
        // Started in the same console, so the same event reaches it.
        std::wstring reference_command = quote_argument(self_path()) + L" --role await_event";
        if (CreateProcessW(nullptr, reference_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &reference)) {
            CloseHandle(reference.hThread);
            Sleep(500);  // until it has attached to the console
        }
        // Taken again after the pause, so that "ms" leaves out the time spent starting the
        // reference process.
        sent = GetTickCount64();
        const DWORD code = event == L"ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        // Group 0 addresses every process attached to this console, this helper included; it
        // survives through the handler set at the start.
        facts["delivered"] = GenerateConsoleCtrlEvent(code, 0) ? "1" : "0";
    }

    const bool ended = WaitForSingleObject(launcher.hProcess, kLaunchTimeoutMs) == WAIT_OBJECT_0;
    facts["ms"] = std::to_string(GetTickCount64() - sent);
    facts["ended"] = ended ? "1" : "0";
    // "ended" is already recorded as 0 here, so the exit code of a killed launcher can be told
    // from one it chose itself.
    if (!ended) TerminateProcess(launcher.hProcess, 0xDEAD);
    DWORD code = 0;
    GetExitCodeProcess(launcher.hProcess, &code);
    facts["exit"] = std::to_string(code);
    CloseHandle(launcher.hProcess);
    if (application != nullptr) {
        // The launcher waited for its application: it must be gone by now.
        facts["application_gone"] = WaitForSingleObject(application, 0) == WAIT_OBJECT_0 ? "1" : "0";
        DWORD application_code = 0;
        GetExitCodeProcess(application, &application_code);
        // For an application that still runs this is 259 (STILL_ACTIVE), so the number is an exit
        // code only together with application_gone=1.
        facts["application_exit"] = std::to_string(application_code);
        CloseHandle(application);
    }
    if (reference.hProcess != nullptr) {
        // A reference process that the event did not end is stopped after ten seconds, so the
        // helper does not wait out its full sleep.
        if (WaitForSingleObject(reference.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(reference.hProcess, 1);
        DWORD reference_code = 0;
        GetExitCodeProcess(reference.hProcess, &reference_code);
        facts["reference_exit"] = std::to_string(reference_code);
        CloseHandle(reference.hProcess);
    }

    std::string text;
    for (const auto& [key, value] : facts) text += key + "=" + value + "\n";
    write_file(result_file, text);
    // Read after the launcher has ended, so its last output is included, and while this helper is
    // still attached, because a console goes away with its last process.
    write_file(result_file + L".screen", read_screen());
    return 0;
}

// Wine's ntdll exports this function and Windows' own does not; the library is loaded in every
// process, so its handle can be had without loading it.
bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

ConsoleRun run_in_console(const std::wstring& result_file, const std::wstring& exe,
                          const std::vector<std::wstring>& arguments, const std::wstring& event,
                          const std::wstring& ready_file, const std::wstring& typed) {
    // The order must match the argv positions that the console_host role reads. "-" and "none"
    // hold the place of values not given, so the launcher stays at index 4.
    std::wstring command = quote_argument(self_path()) + L" --role console_host " + quote_argument(result_file) +
                           L" " + quote_argument(ready_file) + L" " + event + L" " + quote_argument(typed) + L" " +
                           quote_argument(exe);
    for (const auto& argument : arguments) command += L" " + quote_argument(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ConsoleRun run;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "no helper: error " << GetLastError();
        // exit_code() uses at(), which throws on a missing key; the largest 32-bit value keeps it
        // usable after a failed start.
        run.facts["exit"] = "4294967295";
        return run;
    }
    CloseHandle(info.hThread);
    // The helper's own waits add up to about 30 seconds for the ready file, half a second for the
    // reference process, 60 for the launcher and 10 for the reference's end. That is some 100
    // seconds, inside the 120 allowed here.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 2 * kLaunchTimeoutMs), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    const std::string text = read_whole_file(result_file);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The split is at the first "=", so a value may hold more of them. A last line without a
        // line break is taken up to the end of the text.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) run.facts[line.substr(0, equals)] = line.substr(equals + 1);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    run.screen = read_whole_file(result_file + L".screen");
    // operator[] yields an empty string for a missing fact, so a helper that wrote nothing fails
    // here too.
    EXPECT_EQ(run.facts["ended"], "1") << "the launcher did not end within a minute";
    if (!run.facts.count("exit")) run.facts["exit"] = "4294967295";
    return run;
}
