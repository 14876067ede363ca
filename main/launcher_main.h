#pragma once

#include <stdint.h>
#include <wchar.h>

// The whole run of either mode, as one sequence of steps; returns the exit
// code. Failing steps end the process themselves and never return here.
int32_t launcher_main(int32_t argc, wchar_t** argv);
