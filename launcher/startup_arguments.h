// The process's own arguments, split from its command line the way the
// standard start-up code splits it: what the entry hands to the launcher and
// the child hands on to the application's run_code.
#pragma once

#include <stdint.h>
#include <wchar.h>

struct StartupArguments {
    int32_t count;
    wchar_t** values;  // `count` texts followed by a null pointer
};

// Split once per process, on first use, and kept for the run. An empty
// command line gives one argument, this executable's path, as the standard
// start-up gives it.
StartupArguments startup_arguments();

// The split arguments once made; a test may set them before the first use.
extern StartupArguments g_startup_arguments;
