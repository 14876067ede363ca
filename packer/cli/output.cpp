/*
 * Formats numbers for people and turns exceptions into one line on standard error and an exit
 * status.
 */
#include "packer/cli/output.h"

#include <cstdio>
#include <exception>

#include "packer/cli/option_reader.h"
#include "packer/files/tool_error.h"

namespace packer {

std::string counted(uint64_t value, const char* noun) {
    return with_separators(value) + " " + noun + (value == 1 ? "" : "s");
}

std::string with_separators(uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the earlier positions valid: 1234567 gets commas at 4 and then
    // 1. Stopping above 0 keeps "123" from becoming ",123".
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

int run_reporting_errors(const std::function<int()>& command) {
    try {
        // Handlers are tried in order, so the specific ones stay ahead of std::exception to keep
        // their own statuses.
        return command();
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: error: %s (see %s --help)\n", kToolName, error.message.c_str(), kToolName);
        return kExitUsage;
    } catch (const EnvironmentError& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitEnvironment;
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: error: %s\n", kToolName, error.what());
        return kExitFailure;
    }
}

}  // namespace packer
