/*
 * Steps through a command's words by position and turns wrong ones into a UsageError; the reader
 * only refers to the caller's vector, which must outlive it, and word() may be called only while
 * done() is false.
 */
#include "packer/cli/option_reader.h"

namespace packer {

std::filesystem::path path_argument(const std::string& text) {
    return std::filesystem::u8path(text);
}

bool OptionReader::is_option() const {
    return word().size() > 1 && word()[0] == '-';
}

std::optional<std::string> OptionReader::value_of(const char* name, const char* alias) {
    const std::string& arg = word();
    if (arg == name || (alias != nullptr && arg == alias)) {
        // The position moves onto the value, so the loop's next() then steps past both words.
        if (at_ + 1 >= args_.size()) throw UsageError{arg + " needs a value"};
        return args_[++at_];
    }
    // The '=' belongs to the prefix, so `--names=x` does not match `--name`, while `--name=` gives
    // an empty value rather than nothing. An alias has no such form.
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
    return std::nullopt;
}

bool OptionReader::flag(const char* name, const char* alias) const {
    return word() == name || (alias != nullptr && word() == alias);
}

void OptionReader::refuse_unknown() const {
    throw UsageError{"unknown option '" + word() + "'"};
}

void refuse_options(const std::vector<std::string>& args) {
    for (OptionReader in(args); !in.done(); in.next()) {
        if (in.is_option()) in.refuse_unknown();
    }
}

std::vector<std::string> positionals(const std::vector<std::string>& args, size_t wanted, const char* what) {
    refuse_options(args);
    if (args.size() != wanted) throw UsageError{what};
    return args;
}

}  // namespace packer
