// The one way a fuzz target reports a fault: a message naming the broken
// expectation, then abort(), which libFuzzer and the replay both take as a
// failed input.
#pragma once

#include <stdio.h>
#include <stdlib.h>

[[noreturn]] inline void fuzz_fail(const char* expectation, const char* file, int line) {
    fprintf(stderr, "%s:%d: expectation broken: %s\n", file, line, expectation);
    abort();
}

#define FUZZ_REQUIRE(condition) ((condition) ? (void)0 : fuzz_fail(#condition, __FILE__, __LINE__))
