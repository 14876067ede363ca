// The process entry of the launcher image. The launcher carries no C runtime
// (it imports only the kernel services, and the windowed image the shell's), so this is where the
// system starts it: split the command line, run, and end through the normal
// exit with the result, all 32 bits of it.
#include <stdint.h>

#include "diag/std_streams.h"
#include "launcher/startup_arguments.h"
#include "main/launcher_main.h"

// The system calls the entry with the stack aligned as for any call, but the
// realignment costs nothing and keeps every later 16-byte access sound.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void launcher_start() {
    const StartupArguments arguments = startup_arguments();
    exit_process(static_cast<uint32_t>(launcher_main(arguments.count, arguments.values)));
}
