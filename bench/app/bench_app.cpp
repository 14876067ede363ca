// The main library of the benchmark's application trees. Its run_code returns
// at once, so a launch costs only what the launcher itself does. When the
// benchmark asks for it (ONEFILE_BENCH_MEMORY set), it first writes this
// process's peak memory to standard output: the child of a launcher and the
// bare process that loads this library report the same way, from the same
// point of their run.
#include <stdint.h>
#include <windows.h>
#include <psapi.h>

namespace {

constexpr char kMemoryVariable[] = "ONEFILE_BENCH_MEMORY";
constexpr size_t kLineCapacity = 128;
constexpr size_t kDigitsCapacity = 24;

// Appends the decimal digits of `value`; the library keeps away from the C
// runtime's formatting so that it stays small and loads nothing else.
size_t append_decimal(char* line, size_t used, uint64_t value) {
    char digits[kDigitsCapacity];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < kDigitsCapacity);
    while (count > 0 && used + 1 < kLineCapacity) line[used++] = digits[--count];
    return used;
}

size_t append_text(char* line, size_t used, const char* text) {
    while (*text != '\0' && used + 1 < kLineCapacity) line[used++] = *text++;
    return used;
}

void report_peak_memory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return;
    char line[kLineCapacity];
    size_t used = append_text(line, 0, "child-memory peak_ws=");
    used = append_decimal(line, used, counters.PeakWorkingSetSize);
    used = append_text(line, used, " peak_pagefile=");
    used = append_decimal(line, used, counters.PeakPagefileUsage);
    used = append_text(line, used, "\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(used), &written, nullptr);
}

}  // namespace

extern "C" __declspec(dllexport) int32_t run_code(int32_t, wchar_t**) {
    if (GetEnvironmentVariableA(kMemoryVariable, nullptr, 0) != 0) report_peak_memory();
    return 0;
}
