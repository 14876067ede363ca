// The sample command-line tool, packed into the console launcher. It runs in
// the terminal it was started from: what it prints appears there, it reads
// the terminal's input, and Ctrl+C is its own to handle.
//
//   onefile-sample-console [words...]        greets and echoes its arguments
//   ... --count-lines                        counts the lines of standard input
//   ... --wait                               waits for Ctrl+C, then ends with 130
//   ... --exit-code N                        ends with N (the launcher passes it on)
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

namespace {

constexpr int32_t kInterruptedExitCode = 130;  // what shells report for a tool stopped by Ctrl+C

HANDLE g_interrupted = nullptr;

// To a terminal as wide text, so every character shows as it is; to a file
// or a pipe as UTF-8.
void say(const wchar_t* text) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(output, &mode)) {
        WriteConsoleW(output, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
        WriteConsoleW(output, L"\n", 1, &written, nullptr);
        return;
    }
    char bytes[8192];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
    if (size < 1) return;
    bytes[size - 1] = '\n';
    WriteFile(output, bytes, static_cast<DWORD>(size), &written, nullptr);
}

bool has_option(int32_t argc, wchar_t** argv, const wchar_t* option) {
    for (int32_t i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], option) == 0) return true;
    }
    return false;
}

int32_t chosen_exit_code(int32_t argc, wchar_t** argv) {
    for (int32_t i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], L"--exit-code") == 0) {
            return static_cast<int32_t>(static_cast<uint32_t>(_wcstoi64(argv[i + 1], nullptr, 0)));
        }
    }
    return 0;
}

// Line feeds in standard input, read to its end.
int64_t count_input_lines() {
    int64_t lines = 0;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) lines += buffer[i] == '\n';
    }
    return lines;
}

// Runs on a thread the system starts for the event; the main thread waits
// for the signal. Returning TRUE keeps the system from ending the process.
BOOL WINAPI on_console_event(DWORD event_code) {
    if (event_code != CTRL_C_EVENT && event_code != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(g_interrupted);
    return TRUE;
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t argc, wchar_t** argv) {
    wchar_t line[8192];
    say(L"Hello from the packaged command-line tool, printing straight into your terminal.");
    for (int32_t i = 1; i < argc; ++i) {
        swprintf(line, 8192, L"  argument %d: %ls", static_cast<int>(i), argv[i]);
        say(line);
    }

    if (has_option(argc, argv, L"--count-lines")) {
        swprintf(line, 8192, L"Standard input held %lld lines.", static_cast<long long>(count_input_lines()));
        say(line);
    }

    if (has_option(argc, argv, L"--wait")) {
        g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(on_console_event, TRUE);
        say(L"Waiting for Ctrl+C (the launcher leaves it to me) ...");
        WaitForSingleObject(g_interrupted, INFINITE);
        say(L"Ctrl+C: stopping on my own terms, with exit code 130.");
        return kInterruptedExitCode;
    }

    const int32_t exit_code = chosen_exit_code(argc, argv);
    swprintf(line, 8192, L"Returning exit code %ld; the launcher passes it on and removes its folder.",
             static_cast<long>(exit_code));
    say(line);
    return exit_code;
}
