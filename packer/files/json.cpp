/*
 * Builds JSON by joining strings that are already JSON text. Scalars are rendered first, then
 * json_array and JsonObject put brackets and commas around them without checking or escaping them
 * again.
 */
#include "packer/files/json.h"

#include <cstdio>

#include "packer/files/unicode_text.h"

namespace packer {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void append_escaped(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
        out += escape;
    } else {
        out += c;
    }
}

}  // namespace

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    // Validity is judged for the whole string: one bad byte sends all of it to the other branch,
    // where a valid two-byte letter also becomes two U+FFFD.
    if (utf8_to_utf16(utf8)) {
        for (char c : utf8) append_escaped(out, c);
    } else {
        // Not UTF-8 (a file name of bytes): ASCII kept, the rest replaced.
        for (char c : utf8) {
            if (static_cast<unsigned char>(c) < 0x80) {
                append_escaped(out, c);
            } else {
                out += kReplacement;
            }
        }
    }
    return out + "\"";
}

std::string json_number(uint64_t value) {
    return std::to_string(value);
}

std::string json_bool(bool value) {
    return value ? "true" : "false";
}

std::string json_array(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? "," : "") + values[i];
    return out + "]";
}

std::string JsonObject::text() const {
    std::string out = "{";
    for (size_t i = 0; i < fields_.size(); ++i) {
        // Only the key is escaped here, and a repeated key is written twice.
        out += (i > 0 ? "," : "") + json_string(fields_[i].first) + ":" + fields_[i].second;
    }
    return out + "}";
}

}  // namespace packer
