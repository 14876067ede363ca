// JSON text: the --json output of the reading commands and the bill of
// materials a launcher carries. Strings in UTF-8 with the escapes JSON
// requires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packer {

// JSON values as their text.
std::string json_string(std::string_view utf8);  // invalid UTF-8 bytes become U+FFFD
std::string json_number(uint64_t value);
std::string json_bool(bool value);
inline std::string json_null() { return "null"; }
std::string json_array(const std::vector<std::string>& values);

// An object built field by field, in the order given.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string value_text) {
        fields_.emplace_back(std::string(key), std::move(value_text));
        return *this;
    }
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace packer
