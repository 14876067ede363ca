// What the system stand-ins of the template fuzz build report: the fuzz input
// sets it before every expansion, and the model reads the same values.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <string>

struct TemplateWorld {
    bool temp_available = true;
    std::wstring temp;  // as GetTempPathW gives it, trailing backslash and all
    bool profile_available = true;
    std::wstring profile;
    bool local_app_data_available = true;
    std::wstring local_app_data;
    bool has_program = true;
    std::wstring program;  // element 0 of the wide argument vector
    // The process environment: a name absent from the map is not set.
    std::map<std::string, std::wstring> environment;
    // The values env_get handed out during one expansion; they stay valid
    // until the next input, like the launcher's never-released copies.
    std::deque<std::wstring> handed_out;
};

extern TemplateWorld g_world;

// Fixed answers of the stand-ins.
constexpr wchar_t kWorldProcessId[] = L"4242";
constexpr uint64_t kWorldSystemTime = 133000000000000000ull;  // 100 ns intervals since 1601
constexpr wchar_t kWorldSystemTimeText[] = L"133000000000000000";
