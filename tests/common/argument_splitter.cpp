/*
 * Splits a command line in one left-to-right pass over a single index: first the program name,
 * then the arguments, where a quoted flag decides whether a blank ends the current one. Running
 * out of input simply ends the part being read, so an unclosed quote is accepted.
 */
#include "tests/common/argument_splitter.h"

namespace {
bool is_separator(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::vector<std::wstring> split_command_line(const std::wstring& command_line) {
    std::vector<std::wstring> arguments;
    size_t p = 0;
    const size_t end = command_line.size();

    std::wstring program;
    if (p < end && command_line[p] == L'"') {
        ++p;
        while (p < end && command_line[p] != L'"') program += command_line[p++];
        if (p < end) ++p;  // the closing quote
    } else {
        while (p < end && !is_separator(command_line[p])) program += command_line[p++];
    }
    // Pushed even when empty, so the result has at least one element.
    arguments.push_back(program);

    for (;;) {
        while (p < end && is_separator(command_line[p])) ++p;
        // Tested after the blanks are skipped, so trailing blanks add no empty argument.
        if (p == end) break;
        std::wstring argument;
        bool quoted = false;
        while (p < end && (quoted || !is_separator(command_line[p]))) {
            if (command_line[p] == L'\\') {
                size_t backslashes = 0;
                while (p < end && command_line[p] == L'\\') {
                    ++backslashes;
                    ++p;
                }
                if (p < end && command_line[p] == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    // Three backslashes and a quote give one backslash and a literal quote; two
                    // give one backslash and leave the quote to toggle quoting.
                    if (backslashes % 2 == 1) {
                        argument += L'"';
                        ++p;
                    }
                    // Even: the quote is handled as a delimiter on the next turn.
                } else {
                    argument.append(backslashes, L'\\');
                }
            } else if (command_line[p] == L'"') {
                quoted = !quoted;
                ++p;
            } else {
                argument += command_line[p++];
            }
        }
        // Unconditional, so a bare pair of quotes yields an empty argument.
        arguments.push_back(argument);
    }
    return arguments;
}
