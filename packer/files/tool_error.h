// The one way the packing tool reports a failure: a message that names what
// went wrong and, where there is one, the file. main prints it as one line.
#pragma once

#include <stdexcept>
#include <string>

namespace packer {

struct ToolError : std::runtime_error {
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A failure of what surrounds the tool rather than of its input: no ready
// launcher installed, a signing command that fails, an output that cannot be
// written. Reported the same way, with an exit status of its own class.
struct EnvironmentError : ToolError {
    using ToolError::ToolError;
};

}  // namespace packer
