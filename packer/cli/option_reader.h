// Reading a command's words: options in either spelling, `--name value` or
// `--name=value`, and the words that are not options.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace packer {

// A command line the tool cannot run: printed with a pointer to --help, exit
// status of the usage class.
struct UsageError {
    std::string message;
};

// An argument as a path: arguments are UTF-8 on every system.
std::filesystem::path path_argument(const std::string& text);

// Walks a command's words from the first to the last:
//   for (OptionReader in(args); !in.done(); in.next()) { ... }
class OptionReader {
public:
    explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

    bool done() const { return at_ >= args_.size(); }
    void next() { ++at_; }
    const std::string& word() const { return args_[at_]; }

    // Whether the word looks like an option (it starts with '-' and is not
    // a lone "-").
    bool is_option() const;

    // The value when the word is the option `name` in either spelling, or
    // `alias` (such as -o) followed by its value; the reader then stands on
    // the last word it used. Nothing when the word is another one. A UsageError
    // "<option> needs a value" when the value is missing.
    std::optional<std::string> value_of(const char* name, const char* alias = nullptr);

    // Whether the word is the option `name` (or `alias`), which takes no value.
    bool flag(const char* name, const char* alias = nullptr) const;

    // A UsageError naming the word as an unknown option.
    [[noreturn]] void refuse_unknown() const;

private:
    const std::vector<std::string>& args_;
    size_t at_ = 0;
};

// The words of a command that takes no options, exactly `wanted` of them;
// a UsageError saying `what` otherwise.
std::vector<std::string> positionals(const std::vector<std::string>& args, size_t wanted, const char* what);

// A UsageError for the first word of `args` that is an option.
void refuse_options(const std::vector<std::string>& args);

}  // namespace packer
