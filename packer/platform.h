// The few things the packing tool needs from the system beyond the C++
// library: whether a stream is a terminal, the process id for a unique
// temporary name, its own path, and removing a half-written bundle when the user
// interrupts a pack.
#pragma once

#include <cstdio>
#include <filesystem>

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

}  // namespace packer
