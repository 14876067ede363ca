// What `info` says about the machine copy beside a launcher: whether one is
// there, for which bundle, and whether it is whole. Whether its folders are
// administrators' alone is the launcher's to judge at each start, on the
// machine that runs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packer {

struct MachineCopyLook {
    enum class State { None, AnotherBundle, Damaged, Whole };
    State state = State::None;
    std::filesystem::path root;        // "<launcher stem>.onefile" beside the launcher
    std::filesystem::path copy;        // root/<identity>
    std::string problem;               // for Damaged: what is wrong
    std::vector<std::string> others;   // for AnotherBundle: the identities there
};

// Looks beside `launcher` for the copy of the bundle `identity`: its manifest
// names the identity, and every file it lists is there with its size and
// contents.
MachineCopyLook look_at_machine_copy(const std::filesystem::path& launcher, uint64_t identity);

}  // namespace packer
