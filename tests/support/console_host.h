// A launch in a console of its own, as a command-line user runs one. Wine
// delivers console events only inside a console, so the test starts a helper
// (this test program in the role "console_host") with CREATE_NEW_CONSOLE;
// the helper starts the launcher in that console the way a shell does (no
// handles passed, nothing inherited), types into the console's input, sends
// the console control event to every process of the console, waits for the
// launcher, reads the screen back and writes what it saw to a file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Windows' default handling of Ctrl+C and Ctrl+Break ends a process with it.
constexpr uint32_t kStatusControlCExit = 0xC000013A;

struct ConsoleRun {
    // What the helper saw, by name: pid (the launcher's), ended, exit, ms
    // (from the event, or from the start when none was sent), delivered;
    // with a ready file, application_seen, application_gone and
    // application_exit; with an event, reference_exit (what the system's
    // default handling made of the event in a process that leaves it to it).
    std::map<std::string, std::string> facts;
    std::string screen;  // every line of the console's screen, trailing blanks removed
    uint32_t exit_code() const { return static_cast<uint32_t>(std::stoul(facts.at("exit"))); }
};

// Runs `exe` with `arguments` in a new console and returns what the helper
// wrote to `result_file` (and beside it). `event` is none, ctrl-c or
// ctrl-break, sent once the application has written its process id to
// `ready_file` (or at once when that is "-"); `typed` (unless "-") is typed
// into the console followed by Enter. Fails the test when no helper starts
// or the launcher does not end within a minute.
ConsoleRun run_in_console(const std::wstring& result_file, const std::wstring& exe,
                          const std::vector<std::wstring>& arguments, const std::wstring& event = L"none",
                          const std::wstring& ready_file = L"-", const std::wstring& typed = L"-");

bool running_under_wine();
