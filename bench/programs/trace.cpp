/*
 * Keeps one process-wide record of counter readings and turns it into a line of text when asked.
 * Callers store trace_now values, or sums of their differences, in g_trace as they run;
 * trace_write then formats the whole record, so it has to come after the last field is set.
 */
#include "bench/programs/trace.h"

#include <stdio.h>
#include <windows.h>

// Static storage starts zeroed, which is what lets 0 mean "not reached".
TraceRecord g_trace;

namespace {
constexpr char kTraceVariable[] = "ONEFILE_BENCH_TRACE";
constexpr DWORD kTracePathCapacity = 1024;
constexpr size_t kLineCapacity = 1024;
}  // namespace

// Raw ticks, not a time unit: at a frequency of 10000000, a difference of 25000 is 2.5 ms.
int64_t trace_now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

void trace_write(const char* program) {
    char path[kTracePathCapacity];
    const DWORD length = GetEnvironmentVariableA(kTraceVariable, path, kTracePathCapacity);
    // Zero covers an unset or empty variable; a path too long returns the size it needs, so 1023
    // characters is the longest accepted.
    if (length == 0 || length >= kTracePathCapacity) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const TraceRecord& t = g_trace;
    char line[kLineCapacity];
    const int used = snprintf(
        line, sizeof(line),
        "trace program=%s pid=%lu frequency=%lld entry=%lld first_decode=%lld decode_total=%lld "
        "decode_calls=%lld write_total=%lld write_calls=%lld unpack_end=%lld create_process_begin=%lld "
        "create_process_end=%lld wait_end=%lld load_begin=%lld load_end=%lld removal_begin=%lld "
        "removal_end=%lld removal_total=%lld exit=%lld run_mode_total=%lld folder_query_total=%lld "
        "security_total=%lld safety_walk_total=%lld\n",
        program, GetCurrentProcessId(), frequency.QuadPart, t.entry, t.first_decode, t.decode_total,
        t.decode_calls, t.write_total, t.write_calls, t.unpack_end, t.create_process_begin,
        t.create_process_end, t.wait_end, t.load_begin, t.load_end, t.removal_begin, t.removal_end,
        t.removal_total, t.exit, t.run_mode_total, t.folder_query_total, t.security_total, t.safety_walk_total);
    // snprintf returns the untruncated length, so 1024 or more means the newline was cut off and
    // the next record would run on.
    if (used <= 0 || static_cast<size_t>(used) >= sizeof(line)) return;
    // Appending from a parent and its child: each line goes in one write at
    // the end of the file.
    HANDLE file = CreateFileA(path,
                              FILE_APPEND_DATA,                    // desired access
                              FILE_SHARE_READ | FILE_SHARE_WRITE,  // share mode
                              nullptr,                             // security attributes
                              OPEN_ALWAYS,                         // creation disposition
                              FILE_ATTRIBUTE_NORMAL,               // flags and attributes
                              nullptr);                            // template file
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // `used` leaves out the terminating NUL, keeping the file plain text.
    WriteFile(file, line, static_cast<DWORD>(used), &written, nullptr);
    CloseHandle(file);
}
