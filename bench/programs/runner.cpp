// The benchmark's Windows-side runner: starts each program of a plan with
// CreateProcessW, waits, and records its wall time, exit code and memory.
//
//   bench-runner <plan> <results> <rounds> <time|memory|trace|clear>
//
// The plan has one program a line: name, executable, arguments, extra
// environment variables ("NAME=value;NAME=value" or "-") and, optionally, a
// setup ("-" or none), separated by tabs, in UTF-8. Each round runs every
// program once; the order rotates from round to round so that no program
// always follows the same one. Each run's standard output and error go to a
// capture file next to the results, and what the program wrote there is kept
// in its result line.
//
// A setup prepares what a launch finds, outside the timed region:
//   stale=N        N run folders of ended runs in %TEMP% (named as the
//                  launcher's default template names them, each with a few
//                  files and a lock file nobody holds), planted afresh before
//                  each launch and removed after it, so that the other
//                  programs of the round never meet them
//   no-store=PATH  PATH (below the local application-data folder) removed
//                  before each launch: a warm-start launcher's first start
//   warm           one untimed launch before the first round: a warm-start
//                  launcher's store is built when the rounds begin
//   repeat=N       warm, and each timed launch is N launches in a row, one
//                  after the other's end, timed as one (a script that runs
//                  the tool N times); the first non-zero exit code is kept
//   overlap=ARGS   warm, and before each launch a second run of the same
//                  program with ARGS, reading a pipe that stays open until
//                  the timed launch has ended (then it ends too): the timed
//                  launch is the first of two overlapping runs to end, as
//                  in a pipeline of one tool
//
// Time mode waits without doing anything else; trace mode is the same, for
// rounds whose programs leave time stamps (the label keeps them apart in the
// results). Memory mode reads the program's counters every millisecond while
// it runs, since the system may no longer report them once it has ended; its
// wall times are not meant to be used. A result line: the mode, name, round,
// wall time in microseconds, exit code,
// peak working set and peak pagefile usage in bytes, start and end counter
// readings, and the captured output.
//
// Clear mode is for programs with a stale=N setup: it plants the N folders
// once and starts the program again and again, untouched in between, until
// none of them (nor its lock file) is left, or kMostClearStarts starts. Its
// one result line per program has the number of starts in place of the
// round, the summed wall time, the last exit code, and in place of the
// output "remaining=" followed by how many were left after each start.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMilliseconds = 1;
constexpr size_t kCaptureLimit = 4096;
constexpr int kUsageExitCode = 64;
// The last component of the launcher's default unpack template,
// "onefile_{PID}_{TIME}", up to the process id.
constexpr wchar_t kRunFolderPrefix[] = L"onefile_";
// Planted process ids: multiples of 4 as the system gives them, far above
// those Wine hands out, so no live run can have one of these names.
constexpr unsigned kPlantedProcessIdBase = 700000;
// The planted runs' start time: an hour before this runner started, as
// {TIME} writes it (100-ns intervals since 1601).
constexpr long long kPlantedRunAge = 36000000000LL;
constexpr int kMostClearStarts = 100;

struct Program {
    std::string name;
    std::wstring executable;
    std::wstring arguments;
    std::vector<std::wstring> environment;  // NAME=value
    int stale_runs = 0;                     // stale=N
    std::wstring store_to_remove;           // no-store=PATH, made absolute
    bool warm_up = false;                   // warm
    int repeat = 1;                         // repeat=N
    bool overlap = false;                   // overlap=ARGS
    std::wstring overlap_arguments;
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

// The local application-data folder, where warm-start stores live; empty
// when the system names none.
std::wstring local_app_data() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return std::wstring();
    }
    return folder;
}

bool read_setup(const std::string& setup, Program& program) {
    if (setup == "-") return true;
    if (setup == "warm") {
        program.warm_up = true;
        return true;
    }
    if (setup.compare(0, 8, "overlap=") == 0) {
        program.warm_up = program.overlap = true;
        program.overlap_arguments = widen(setup.substr(8));
        return true;
    }
    if (setup.compare(0, 7, "repeat=") == 0) {
        program.warm_up = true;
        program.repeat = atoi(setup.c_str() + 7);
        return program.repeat > 0;
    }
    if (setup.compare(0, 6, "stale=") == 0) {
        program.stale_runs = atoi(setup.c_str() + 6);
        return program.stale_runs > 0;
    }
    if (setup.compare(0, 9, "no-store=") == 0) {
        // A path below the store root, never the root itself or above it.
        const std::string below = setup.substr(9);
        if (below.empty() || below.find("..") != std::string::npos || below[0] == '\\') return false;
        const std::wstring root = local_app_data();
        if (root.empty()) return false;
        program.store_to_remove = root + L"\\" + widen(below);
        return true;
    }
    return false;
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
        if (fields.size() != 4 && fields.size() != 5) return false;
        Program program{fields[0], widen(fields[1]), widen(fields[2]), {}};
        if (fields[3] != "-") {
            for (const std::string& assignment : split(fields[3], ';')) program.environment.push_back(widen(assignment));
        }
        if (fields.size() == 5 && !read_setup(fields[4], program)) return false;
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

// Removes the file, link or folder tree at `path`; read-only files too. A
// link to a folder goes as the link, without entering it.
void remove_tree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
                remove_tree(path + L"\\" + found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    RemoveDirectoryW(path.c_str());
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The planted runs' names, fixed for the runner's life so that what one
// launch left of them can be found and removed.
struct PlantedRuns {
    std::wstring temp;         // %TEMP% as the launcher reads it, with a trailing separator
    std::wstring time_digits;  // the {TIME} part of every name
};

PlantedRuns g_planted;

void prepare_planted_runs() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);  // the launcher's {TEMP} comes from the same call
    g_planted.temp.assign(temp, length < MAX_PATH + 1 ? length : 0);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const long long intervals = static_cast<long long>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    wchar_t digits[32];
    swprintf(digits, 32, L"%lld", intervals - kPlantedRunAge);
    g_planted.time_digits = digits;
}

std::wstring planted_run_folder(int index) {
    wchar_t process_id[16];
    swprintf(process_id, 16, L"%u", kPlantedProcessIdBase + 4u * static_cast<unsigned>(index));
    return g_planted.temp + kRunFolderPrefix + process_id + L"_" + g_planted.time_digits;
}

bool write_file(const std::wstring& path, size_t bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<char> content(bytes, 'x');
    DWORD written = 0;
    const bool ok = bytes == 0 || (WriteFile(file, content.data(), static_cast<DWORD>(bytes), &written, nullptr) &&
                                   written == bytes);
    CloseHandle(file);
    return ok;
}

// What a run that ended without its removal leaves: its folder with the
// application's files (a library, a data file in a subfolder, a small text)
// and, beside it, its lock file, which nobody holds any more.
bool plant_stale_runs(int count) {
    for (int i = 0; i < count; ++i) {
        const std::wstring folder = planted_run_folder(i);
        if (!CreateDirectoryW(folder.c_str(), nullptr) || !CreateDirectoryW((folder + L"\\data").c_str(), nullptr) ||
            !write_file(folder + L"\\AppCore.dll", 16384) || !write_file(folder + L"\\data\\table.bin", 4096) ||
            !write_file(folder + L"\\readme.txt", 120) || !write_file(folder + L".lock", 0)) {
            return false;
        }
    }
    return true;
}

void remove_planted_runs(int count) {
    for (int i = 0; i < count; ++i) {
        remove_tree(planted_run_folder(i));
        remove_tree(planted_run_folder(i) + L".lock");
    }
}

// Planted runs of which the folder or the lock file is still there.
int planted_runs_left(int count) {
    int left = 0;
    for (int i = 0; i < count; ++i) {
        if (exists(planted_run_folder(i)) || exists(planted_run_folder(i) + L".lock")) ++left;
    }
    return left;
}

// The run that overlaps the timed one (overlap=ARGS): its process and the
// writing end of its standard input.
struct OverlappingRun {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
};

OverlappingRun g_overlapping;
// Long enough for the overlapping run to have loaded its application.
constexpr DWORD kOverlapSettleMilliseconds = 500;
constexpr DWORD kOverlapEndMilliseconds = 30000;

bool start_overlapping_run(const Program& program) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return false;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE discard = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr);
    std::wstring command_line = L"\"" + program.executable + L"\" " + program.overlap_arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = discard;
    startup.hStdError = discard;
    PROCESS_INFORMATION started = {};
    const BOOL ok = CreateProcessW(program.executable.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                   NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started);
    CloseHandle(read_end);
    if (discard != INVALID_HANDLE_VALUE) CloseHandle(discard);
    if (!ok) {
        CloseHandle(write_end);
        return false;
    }
    CloseHandle(started.hThread);
    g_overlapping.process = started.hProcess;
    g_overlapping.input = write_end;
    Sleep(kOverlapSettleMilliseconds);
    return WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT;
}

void end_overlapping_run() {
    if (g_overlapping.input != nullptr) CloseHandle(g_overlapping.input);
    if (g_overlapping.process != nullptr) {
        if (WaitForSingleObject(g_overlapping.process, kOverlapEndMilliseconds) != WAIT_OBJECT_0) {
            TerminateProcess(g_overlapping.process, 1);
        }
        CloseHandle(g_overlapping.process);
    }
    g_overlapping = OverlappingRun{};
}

// Outside the timed region, before a launch.
bool set_up(const Program& program) {
    if (program.overlap && !start_overlapping_run(program)) {
        fprintf(stderr, "bench-runner: cannot start the run that overlaps %s\n", program.name.c_str());
        end_overlapping_run();
        return false;
    }
    if (program.stale_runs > 0) {
        remove_planted_runs(program.stale_runs);
        if (!plant_stale_runs(program.stale_runs)) {
            fprintf(stderr, "bench-runner: cannot plant stale run folders in %ls\n", g_planted.temp.c_str());
            return false;
        }
    }
    if (!program.store_to_remove.empty()) {
        remove_tree(program.store_to_remove);
        if (exists(program.store_to_remove)) {
            fprintf(stderr, "bench-runner: cannot remove %ls\n", program.store_to_remove.c_str());
            return false;
        }
    }
    return true;
}

// Outside the timed region, after a launch.
void tear_down(const Program& program) {
    if (program.stale_runs > 0) remove_planted_runs(program.stale_runs);
    if (program.overlap) end_overlapping_run();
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
    // All but the last of a repeat=N launch, each waited for in turn.
    for (int earlier = 1; earlier < program.repeat; ++earlier) {
        if (!CreateProcessW(program.executable.c_str(), writable_command_line.data(), nullptr, nullptr, TRUE,
                            NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                            &startup, &started)) {
            CloseHandle(capture);
            return false;
        }
        WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        if (measurement.exit_code == 0) measurement.exit_code = code;
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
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
    DWORD last_code = 0;
    GetExitCodeProcess(started.hProcess, &last_code);
    if (measurement.exit_code == 0) measurement.exit_code = last_code;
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

namespace {

void write_result(FILE* results, const wchar_t* mode, const std::string& name, int round, long long wall_us,
                  const Measurement& m, const std::string& output) {
    fprintf(results, "%ls\t%s\t%d\t%lld\t%lu\t%llu\t%llu\t%lld\t%lld\t%s\n", mode, name.c_str(), round, wall_us,
            m.exit_code, static_cast<unsigned long long>(m.peak_working_set),
            static_cast<unsigned long long>(m.peak_pagefile), m.start, m.end, output.c_str());
    fflush(results);
}

// Clear mode for one program: the starts it takes to sweep its planted runs.
bool count_starts_to_clear(const Program& program, const std::wstring& capture_path, long long frequency,
                           FILE* results) {
    if (!set_up(program)) return false;
    std::string remaining = "remaining=";
    long long total_us = 0;
    Measurement m;
    int starts = 0;
    int left = planted_runs_left(program.stale_runs);
    while (left > 0 && starts < kMostClearStarts) {
        if (!run_once(program, capture_path, false, m)) {
            fprintf(stderr, "bench-runner: cannot start %s (error %lu)\n", program.name.c_str(), GetLastError());
            return false;
        }
        ++starts;
        total_us += (m.end - m.start) * 1000000 / frequency;
        left = planted_runs_left(program.stale_runs);
        remaining += (starts > 1 ? "," : "") + std::to_string(left);
    }
    write_result(results, L"clear", program.name, starts, total_us, m, remaining);
    tear_down(program);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool known_mode = argc == 5 && (wcscmp(argv[4], L"time") == 0 || wcscmp(argv[4], L"memory") == 0 ||
                                          wcscmp(argv[4], L"trace") == 0 || wcscmp(argv[4], L"clear") == 0);
    if (!known_mode) {
        fprintf(stderr, "usage: bench-runner <plan> <results> <rounds> <time|memory|trace|clear>\n");
        return kUsageExitCode;
    }
    prepare_planted_runs();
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

    if (wcscmp(argv[4], L"clear") == 0) {
        for (const Program& program : programs) {
            if (program.stale_runs == 0) continue;
            if (!count_starts_to_clear(program, capture_path, frequency.QuadPart, results)) {
                fclose(results);
                return 1;
            }
        }
        fclose(results);
        return 0;
    }

    // Warm-start stores built before the rounds; a failed first start
    // would make every timed one meaningless.
    for (const Program& program : programs) {
        if (!program.warm_up) continue;
        Measurement m;
        Program alone = program;
        alone.overlap = false;
        if (!set_up(alone) || !run_once(alone, capture_path, false, m) || m.exit_code != 0) {
            fprintf(stderr, "bench-runner: the untimed first start of %s failed (exit code %lu)\n",
                    program.name.c_str(), m.exit_code);
            fclose(results);
            return 1;
        }
        tear_down(alone);
    }

    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < programs.size(); ++step) {
            const Program& program = programs[(step + static_cast<size_t>(round)) % programs.size()];
            Measurement m;
            if (!set_up(program)) {
                fclose(results);
                return 1;
            }
            if (!run_once(program, capture_path, poll_memory, m)) {
                fprintf(stderr, "bench-runner: cannot start %s (error %lu)\n", program.name.c_str(), GetLastError());
                fclose(results);
                return 1;
            }
            tear_down(program);
            const long long wall_us = (m.end - m.start) * 1000000 / frequency.QuadPart;
            write_result(results, argv[4], program.name, round, wall_us, m, m.output);
        }
    }
    fclose(results);
    return 0;
}
