// How the tool speaks: its name in every message, its exit statuses, numbers
// as people read them, and errors turned into one line and a status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace packer {

// The exit statuses, by class.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;      // the input is wrong or damaged: a refused setting or file, a failed verify
constexpr int kExitUsage = 2;        // the command line is wrong: unknown command or option, a missing argument
constexpr int kExitEnvironment = 3;  // what surrounds the tool: no ready launcher, a failing signing command,
                                     // an output that cannot be written
constexpr char kToolName[] = "onefile-pack";

// 1234567 as "1,234,567".
std::string with_separators(uint64_t value);

// A count with its noun, singular for one: "1 file", "1,024 files".
std::string counted(uint64_t value, const char* noun);

// Runs `command` and returns its exit status; a UsageError, ToolError or
// other exception becomes one line on standard error and the status of its
// class.
int run_reporting_errors(const std::function<int()>& command);

}  // namespace packer
