// The benchmark's Windows-side runner: starts each program of a plan with
// CreateProcessW, waits, and records its wall time, exit code and memory.
//
//   bench-runner <plan> <results> <rounds> <time|memory|trace>
//
// The plan has one program a line: name, executable, arguments and extra
// environment variables ("NAME=value;NAME=value" or "-"), separated by tabs,
// in UTF-8. Each round runs every program once; the order rotates from round
// to round so that no program always follows the same one. Each run's
// standard output and error go to a capture file next to the results, and
// what the program wrote there is kept in its result line.
//
// Time mode waits without doing anything else; trace mode is the same, for
// rounds whose programs leave time stamps (the label keeps them apart in the
// results). Memory mode reads the program's counters every millisecond while
// it runs, since the system may no longer report them once it has ended; its
// wall times are not meant to be used. A result line: the mode, name, round,
// wall time in microseconds, exit code,
// peak working set and peak pagefile usage in bytes, start and end counter
// readings, and the captured output.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMilliseconds = 1;
constexpr size_t kCaptureLimit = 4096;
constexpr int kUsageExitCode = 64;

struct Program {
    std::string name;
    std::wstring executable;
    std::wstring arguments;
    std::vector<std::wstring> environment;  // NAME=value
};

struct Measurement {
    int64_t start;
    int64_t end;
    DWORD exit_code;
    uint64_t peak_working_set;
    uint64_t peak_pagefile;
    std::string output;
};

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(separator, begin);
        parts.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) return parts;
        begin = at + 1;
    }
}

bool read_plan(const wchar_t* path, std::vector<Program>& programs) {
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) return false;
    std::string content;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), file)) > 0;) content.append(buffer, got);
    fclose(file);
    for (std::string line : split(content, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 4) return false;
        Program program{fields[0], widen(fields[1]), widen(fields[2]), {}};
        if (fields[3] != "-") {
            for (const std::string& assignment : split(fields[3], ';')) program.environment.push_back(widen(assignment));
        }
        programs.push_back(program);
    }
    return !programs.empty();
}

// This process's environment with the program's variables added (or
// replaced), sorted as the system keeps environment blocks.
std::vector<wchar_t> environment_block(const Program& program) {
    std::vector<std::wstring> variables;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* at = strings; *at != L'\0'; at += wcslen(at) + 1) variables.push_back(at);
    FreeEnvironmentStringsW(strings);
    for (const std::wstring& assignment : program.environment) {
        const std::wstring name = assignment.substr(0, assignment.find(L'=') + 1);
        for (size_t i = 0; i < variables.size(); ++i) {
            if (_wcsnicmp(variables[i].c_str(), name.c_str(), name.size()) == 0) {
                variables.erase(variables.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        variables.push_back(assignment);
    }
    std::vector<wchar_t> block;
    for (const std::wstring& variable : variables) block.insert(block.end(), variable.c_str(), variable.c_str() + variable.size() + 1);
    block.push_back(L'\0');
    return block;
}

void read_counters(HANDLE process, Measurement& measurement) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(process, &counters, sizeof(counters))) return;
    if (counters.PeakWorkingSetSize > measurement.peak_working_set) measurement.peak_working_set = counters.PeakWorkingSetSize;
    if (counters.PeakPagefileUsage > measurement.peak_pagefile) measurement.peak_pagefile = counters.PeakPagefileUsage;
}

bool run_once(const Program& program, const std::wstring& capture_path, bool poll_memory, Measurement& measurement) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE capture = CreateFileW(capture_path.c_str(),
                                 GENERIC_READ | GENERIC_WRITE,       // desired access
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,  // share mode
                                 &inheritable,                        // security attributes
                                 CREATE_ALWAYS,                       // creation disposition
                                 FILE_ATTRIBUTE_NORMAL,               // flags and attributes
                                 nullptr);                            // template file
    if (capture == INVALID_HANDLE_VALUE) return false;
    std::wstring command_line = L"\"" + program.executable + L"\"";
    if (!program.arguments.empty()) command_line += L" " + program.arguments;
    std::vector<wchar_t> writable_command_line(command_line.c_str(), command_line.c_str() + command_line.size() + 1);
    std::vector<wchar_t> environment = environment_block(program);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = capture;
    startup.hStdError = capture;
    PROCESS_INFORMATION started = {};
    measurement = Measurement{};
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    measurement.start = counter.QuadPart;
    const BOOL ok = CreateProcessW(program.executable.c_str(),                      // application name
                                   writable_command_line.data(),                    // command line
                                   nullptr,                                         // process security attributes
                                   nullptr,                                         // thread security attributes
                                   TRUE,                                            // inherit handles
                                   NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT,  // creation flags
                                   environment.data(),                              // environment
                                   nullptr,                                         // current directory
                                   &startup,                                        // startup information
                                   &started);                                       // process information
    if (!ok) {
        CloseHandle(capture);
        return false;
    }
    if (poll_memory) {
        while (WaitForSingleObject(started.hProcess, kPollMilliseconds) == WAIT_TIMEOUT) {
            read_counters(started.hProcess, measurement);
        }
    } else {
        WaitForSingleObject(started.hProcess, INFINITE);
    }
    QueryPerformanceCounter(&counter);
    measurement.end = counter.QuadPart;
    read_counters(started.hProcess, measurement);  // what the system still reports after the end
    GetExitCodeProcess(started.hProcess, &measurement.exit_code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);

    char buffer[kCaptureLimit];
    DWORD got = 0;
    SetFilePointer(capture, 0, nullptr, FILE_BEGIN);
    ReadFile(capture, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(capture);
    for (DWORD i = 0; i < got; ++i) {
        const char c = buffer[i];
        measurement.output.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool known_mode = argc == 5 && (wcscmp(argv[4], L"time") == 0 || wcscmp(argv[4], L"memory") == 0 ||
                                          wcscmp(argv[4], L"trace") == 0);
    if (!known_mode) {
        fprintf(stderr, "usage: bench-runner <plan> <results> <rounds> <time|memory|trace>\n");
        return kUsageExitCode;
    }
    std::vector<Program> programs;
    if (!read_plan(argv[1], programs)) {
        fprintf(stderr, "bench-runner: cannot read the plan %ls\n", argv[1]);
        return kUsageExitCode;
    }
    const int rounds = _wtoi(argv[3]);
    const bool poll_memory = wcscmp(argv[4], L"memory") == 0;
    FILE* results = _wfopen(argv[2], L"ab");
    if (results == nullptr) {
        fprintf(stderr, "bench-runner: cannot write %ls\n", argv[2]);
        return kUsageExitCode;
    }
    const std::wstring capture_path = std::wstring(argv[2]) + L".capture";
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < programs.size(); ++step) {
            const Program& program = programs[(step + static_cast<size_t>(round)) % programs.size()];
            Measurement m;
            if (!run_once(program, capture_path, poll_memory, m)) {
                fprintf(stderr, "bench-runner: cannot start %s (error %lu)\n", program.name.c_str(), GetLastError());
                fclose(results);
                return 1;
            }
            const long long wall_us = (m.end - m.start) * 1000000 / frequency.QuadPart;
            fprintf(results, "%ls\t%s\t%d\t%lld\t%lu\t%llu\t%llu\t%lld\t%lld\t%s\n", argv[4], program.name.c_str(), round,
                    wall_us, m.exit_code, static_cast<unsigned long long>(m.peak_working_set),
                    static_cast<unsigned long long>(m.peak_pagefile), m.start, m.end, m.output.c_str());
            fflush(results);
        }
    }
    fclose(results);
    return 0;
}
