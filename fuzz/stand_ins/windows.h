// The few system declarations that unpack/path_template.cpp uses, for the
// native fuzz build of the template parser. The definitions behind them
// (path_template_system.cpp) return values the fuzz input chose, so the
// parser's own logic is what gets exercised.
#pragma once

#include <stdint.h>
#include <wchar.h>

using DWORD = uint32_t;
using WORD = uint16_t;
using BOOL = int;
using HRESULT = int32_t;
using HANDLE = void*;
using HWND = void*;
using LPWSTR = wchar_t*;

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr DWORD MAX_PATH = 260;
constexpr DWORD CT_CTYPE1 = 1;
constexpr WORD C1_DIGIT = 4;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

DWORD GetTempPathW(DWORD buffer_size, LPWSTR buffer);
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL GetStringTypeW(DWORD info_type, const wchar_t* text, int count, WORD* types);
