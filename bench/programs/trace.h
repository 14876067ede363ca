// Time stamps that the benchmark's programs leave for the benchmark to read.
//
// When ONEFILE_BENCH_TRACE names a file, a program appends one line to it just
// before it ends: its name, process id and the performance-counter readings
// it took at the points of its run that the benchmark splits the time at. The
// counter is system-wide, so readings of the runner, a parent and its child
// can be subtracted from each other. Without the variable nothing is written.
#pragma once

#include <stdint.h>

// The points of a run. Durations are sums of the time spent inside calls;
// instants are counter readings. A field left at 0 was not reached.
struct TraceRecord {
    int64_t entry;                 // the program's own code starts
    int64_t first_decode;          // first call of the decoder
    int64_t decode_total;          // time inside the decoder
    int64_t decode_calls;
    int64_t write_total;           // time creating folders and files, writing and closing them
    int64_t write_calls;
    int64_t unpack_end;            // the last file of the unpack is closed
    int64_t create_process_begin;  // the call that starts the child
    int64_t create_process_end;
    int64_t wait_end;              // the child has ended
    int64_t load_begin;            // the main library is loaded
    int64_t load_end;
    int64_t removal_begin;         // the unpack folder is being removed
    int64_t removal_end;
    int64_t removal_total;
    int64_t exit;                  // the program's own code is done
    // Parts of the launcher's own work, for its split only.
    int64_t run_mode_total;        // deciding parent or child (the parent check)
    int64_t folder_query_total;    // the shell's known-folder lookups
    int64_t security_total;        // the private access list and the owner check
    int64_t safety_walk_total;     // the walks before and after the shell's removal
};

extern TraceRecord g_trace;

int64_t trace_now();

// Appends `program`'s line to the trace file, if the benchmark asked for one.
void trace_write(const char* program);
