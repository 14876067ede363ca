// A command-line splitter written from the documented rules of the standard
// Windows splitting, for checking the launcher's quoting natively:
//   - argument 0 (the program name) ends at the next blank or tab, or, when
//     it starts with a double quote, at the next double quote; backslashes
//     in it are plain characters;
//   - the other arguments are separated by blanks and tabs outside quotes;
//   - 2n backslashes before a double quote give n backslashes and the quote
//     toggles quoting; 2n+1 give n backslashes and a literal double quote;
//   - backslashes before anything else are copied as they are.
#pragma once

#include <string>
#include <vector>

std::vector<std::wstring> split_command_line(const std::wstring& command_line);
