// The quoting cases of the child's command line, one table for the native
// tests of the quoting itself and for the Windows tests that split the
// launcher's real command line with the system's own splitter. Each case is
// the arguments after argument 0 and the text the quoting makes of them,
// from the blank after argument 0 on.
#pragma once

#include <string>
#include <vector>

struct QuotingCase {
    const char* what;
    std::vector<std::wstring> arguments;
    std::wstring quoted_tail;
};

inline const std::vector<QuotingCase>& quoting_cases() {
    static const std::vector<QuotingCase> cases = {
        {"no arguments", {}, L""},
        {"plain arguments unchanged", {L"a", L"b.txt"}, L" a b.txt"},
        {"network path keeps its backslashes", {L"\\\\server\\share"}, L" \\\\server\\share"},
        {"trailing backslash without blank unchanged", {L"C:\\dir\\"}, L" C:\\dir\\"},
        {"blank and trailing backslash", {L"C:\\my dir\\"}, L" \"C:\\my dir\\\\\""},
        {"quote without backslash", {L"say \"hi\""}, L" \"say \\\"hi\\\"\""},
        {"quote alone forces quotes", {L"a\"b"}, L" \"a\\\"b\""},
        {"two backslashes and a quote become five", {L"a\\\\\"b"}, L" \"a\\\\\\\\\\\"b\""},
        {"inner backslashes copied inside quotes", {L"a\\b c\\\\d"}, L" \"a\\b c\\\\d\""},
        {"tab", {L"a\tb"}, L" \"a\tb\""},
        {"line feed", {L"a\nb"}, L" \"a\nb\""},
        {"vertical tab", {L"a\vb"}, L" \"a\vb\""},
        {"empty argument keeps its place", {L"", L"x"}, L" \"\" x"},
        {"non-ASCII", {L"gr\u00fc\u00dfe", L"\u65e5\u672c \u8a9e"}, L" gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\""},
    };
    return cases;
}
