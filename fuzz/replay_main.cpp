// Runs a fuzz target over the inputs kept in the tree, without libFuzzer.
//
//   <target>_replay <file>     runs the one input in this process
//   <target>_replay <folder>   runs every file below the folder, each in a
//                              process of its own (this program again), so
//                              one failing input does not hide the others
//
// A target reports a fault by aborting (or through a sanitizer), so an input
// passes when its process ends normally. This is what the ordinary test run
// does; the fuzzing itself is scripts/fuzz.sh.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_one(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so a read past its end is a read
    // past an allocation, as under libFuzzer.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return 0;
}

int replay_folder(const char* self, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        fprintf(stderr, "no input found in %s\n", folder.string().c_str());
        return 1;
    }
    size_t failed = 0;
    for (const auto& input : inputs) {
        const std::string command = "\"" + std::string(self) + "\" \"" + input.string() + "\"";
        if (std::system(command.c_str()) != 0) {
            fprintf(stderr, "FAILED: %s\n", input.filename().string().c_str());
            ++failed;
        }
    }
    printf("%zu inputs replayed, %zu failed\n", inputs.size(), failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <input file or folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path path = argv[1];
    return std::filesystem::is_directory(path) ? replay_folder(argv[0], path) : replay_one(path);
}
