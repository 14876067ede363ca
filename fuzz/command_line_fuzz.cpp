// Arguments in, command line out.
//
// join_quoted_arguments (common/quoting.cpp) builds the child's command line.
// For every argument list:
//   - the result is the documented quoting, character for character (a model
//     of the quoting rules written here);
//   - splitting it by the documented splitting rules gives the arguments back;
//   - it fits a buffer of exactly its length and terminator, and is refused
//     by one character less, leaving the empty text and writing nothing past
//     that buffer (each buffer is an allocation of exactly its capacity);
//   - in the launcher's 32768 characters it fits exactly when it should.
//
// Input: byte 0xFF ends an argument; 0xFE and the two bytes after it give one
// code unit, little-endian (0 is skipped); a byte below 0x80 is that ASCII
// character (0 is skipped); any other byte picks one of the characters the
// quoting treats specially. The first argument becomes argument 0, the
// launcher's own path: "C:\", the argument without the characters a file path
// cannot hold, and ".exe".
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "common/quoting.h"
#include "fuzz/fuzz_check.h"
#include "tests/common/argument_splitter.h"

namespace {

constexpr uint8_t kArgumentEnd = 0xFF;
constexpr uint8_t kRawUnit = 0xFE;
constexpr uint8_t kFirstSpecialByte = 0x80;
constexpr wchar_t kSpecialCharacters[] = {L' ', L'\t', L'\n', L'\v', L'"', L'\\', L'\\', L'"',
                                          0x00E9, 0x4E2D, 0xD834, 0xDD1E, L'a', L'\\', L' ', L'"'};
constexpr size_t kSpecialCount = sizeof kSpecialCharacters / sizeof kSpecialCharacters[0];
constexpr size_t kLauncherCapacity = 32768;

std::vector<std::wstring> arguments_of(const uint8_t* data, size_t size) {
    std::vector<std::wstring> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        wchar_t unit = 0;
        if (byte == kArgumentEnd) {
            arguments.emplace_back();
            continue;
        }
        if (byte == kRawUnit) {
            if (i + 2 >= size) break;
            unit = static_cast<wchar_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
        } else if (byte < kFirstSpecialByte) {
            unit = byte;
        } else {
            unit = kSpecialCharacters[byte % kSpecialCount];
        }
        if (unit != 0) arguments.back() += unit;
    }
    // Argument 0 is a module path: no double quote and no control characters.
    std::wstring own_path = L"C:\\";
    for (wchar_t unit : arguments[0]) {
        if (unit != L'"' && unit >= 0x20) own_path += unit;
    }
    arguments[0] = own_path + L".exe";
    return arguments;
}

bool needs_quotes(const std::wstring& argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

// The documented quoting: blanks between arguments; an argument that is empty
// or holds a blank, tab, line feed, vertical tab or double quote goes inside
// double quotes, where k backslashes before a double quote become 2k + 1 and
// before the closing quote 2k, and everything else is copied.
std::wstring model_command_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i >= 1) line += L' ';
        const std::wstring& argument = arguments[i];
        if (!needs_quotes(argument)) {
            line += argument;
            continue;
        }
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t unit : argument) {
            if (unit == L'\\') {
                ++backslashes;
                continue;
            }
            line.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            line += unit;
            backslashes = 0;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

struct Joined {
    bool fitted;
    std::wstring text;
};

Joined join_into_exact_buffer(const std::vector<const wchar_t*>& pointers, size_t capacity) {
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[capacity]);
    const bool fitted = join_quoted_arguments(pointers.data(), pointers.size(), buffer.get(), capacity);
    return {fitted, std::wstring(buffer.get())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::wstring> arguments = arguments_of(data, size);
    std::vector<const wchar_t*> pointers;
    for (const auto& argument : arguments) pointers.push_back(argument.c_str());

    const std::wstring expected = model_command_line(arguments);
    FUZZ_REQUIRE(split_command_line(expected) == arguments);

    const Joined exact = join_into_exact_buffer(pointers, expected.size() + 1);
    FUZZ_REQUIRE(exact.fitted);
    FUZZ_REQUIRE(exact.text == expected);

    const Joined one_short = join_into_exact_buffer(pointers, expected.size());
    FUZZ_REQUIRE(!one_short.fitted);
    FUZZ_REQUIRE(one_short.text.empty());

    const Joined launcher = join_into_exact_buffer(pointers, kLauncherCapacity);
    FUZZ_REQUIRE(launcher.fitted == (expected.size() + 1 <= kLauncherCapacity));
    FUZZ_REQUIRE(launcher.fitted ? launcher.text == expected : launcher.text.empty());
    return 0;
}
