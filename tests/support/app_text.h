// Small text helpers shared by the test programs and the test applications
// that run inside launches (which link nothing of the test support library).
#pragma once

#include <windows.h>

#include <string>

// Quotes one argument for a command line by the standard rules: only when it
// needs it, with the backslashes before a quote (and before the closing
// quote) doubled.
inline std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// A fact of a test application's report on one line: line breaks written
// as \n and backslashes doubled, so the test can read one fact per line.
inline std::wstring escaped_fact(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\\') {
            out += L"\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// What a test application reports of its launch, one fact per line: its
// arguments, the four hand-over variables ("(unset)" for a missing one) and
// its current folder.
inline std::wstring launch_facts(int argc, wchar_t** argv) {
    std::wstring text = L"argc=" + std::to_wstring(argc) + L"\n";
    for (int i = 0; i < argc; ++i) text += L"arg" + std::to_wstring(i) + L"=" + escaped_fact(argv[i]) + L"\n";
    wchar_t value[32768];
    for (const wchar_t* name : {L"QAVRIN_ONEFILE_PARENT", L"QAVRIN_ONEFILE_START", L"QAVRIN_ONEFILE_DIRECTORY",
                                L"QAVRIN_ORIGINAL_ARGV0"}) {
        const DWORD length = GetEnvironmentVariableW(name, value, 32768);
        const std::wstring shown = length == 0 || length >= 32768 ? L"(unset)" : std::wstring(value, length);
        text += std::wstring(name) + L"=" + escaped_fact(shown) + L"\n";
    }
    const DWORD length = GetCurrentDirectoryW(32768, value);
    text += L"cwd=" + escaped_fact(std::wstring(value, length)) + L"\n";
    return text;
}

// Writes `text` as UTF-8 to `stream` in one call.
inline void write_utf8(HANDLE stream, const std::wstring& text) {
    if (text.empty()) return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
