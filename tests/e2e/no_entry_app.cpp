// A library that loads but has no run_code.
#include <stdint.h>

extern "C" __declspec(dllexport) int32_t something_else(int32_t value) { return value; }
