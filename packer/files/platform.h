// The few things the packing tool needs from the system beyond the C++
// library: whether a stream is a terminal, the process id for a unique
// temporary name, its own path, and removing a half-written bundle when the user
// interrupts a pack, and running the user's signing command.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace packer {

bool is_terminal(std::FILE* stream);

unsigned long current_process_id();

// The path of the running program, to find what is installed beside it;
// empty when the system cannot tell.
std::filesystem::path own_executable_path();

// Until cleared, an interrupt (Ctrl+C, termination request) removes `path`
// before the process ends.
void remove_on_interrupt(const std::filesystem::path& path);
void clear_remove_on_interrupt();

// How a command run by run_shell_command ended.
struct CommandOutcome {
    bool started = false;
    std::string start_error;  // why it could not be started
    bool exited = false;      // ended on its own, with `status`
    int status = 0;           // exit status, or the signal that ended it
};

// "exited with status 3", "was ended by signal 9", "could not be started: ...".
std::string describe_outcome(const CommandOutcome& outcome);

// Runs `command` (UTF-8) the way a command line the user typed runs: through
// /bin/sh -c, or on Windows through the command processor (%ComSpec% /d /s
// /c). Standard input is this tool's; standard output and error both go to
// the file `log`, so the tool can show them when the command fails.
CommandOutcome run_shell_command(const std::string& command, const std::filesystem::path& log);

// `path` quoted so the command processor hands it to the program unchanged:
// in single quotes for the shell; in double quotes for the Windows command
// processor, and nothing when the path holds a character that
// command_processor_hazard names.
std::optional<std::string> shell_quoted_path(const std::filesystem::path& path);

// The first character of `text` (UTF-8) that the Windows command processor
// may act on even inside double quotes, shown for a message ("'&'", "a
// control character (0x0A)"); nothing when there is none. Refused: '"' (ends
// the quotes, after which '&', '|', '<', '>' and '^' act again), '%'
// (variables expand inside quotes), '!' (so does delayed expansion, should
// the command turn it on), '^', '&', '|', '<', '>' (they act wherever the
// quoting is off by one), and control characters (a line feed ends the
// command). Compiled on every system so its table is tested everywhere.
std::optional<std::string> command_processor_hazard(std::string_view text);

}  // namespace packer
