// The text of `onefile-pack --help`: every command, option, refusal and
// exit status of the tool.
#pragma once

namespace packer {

extern const char kUsageText[];

}  // namespace packer
