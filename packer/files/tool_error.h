// The one way the packing tool reports a failure: a message that names what
// went wrong and, where there is one, the file. main prints it as one line.
#pragma once

#include <stdexcept>
#include <string>

namespace packer {

struct ToolError : std::runtime_error {
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace packer
