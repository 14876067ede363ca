// The launcher's image imports SHELL32 besides KERNEL32, so every one of its
// processes, the child too, loads SHELL32 (and what SHELL32 needs) before its
// own code runs. A floor that stands for a process of that image imports it
// as well. Built with BENCH_WITHOUT_SHELL_IMPORT, it does not: the benchmark
// uses that variant to show what the import costs per process.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

inline void keep_launcher_imports() {
#ifndef BENCH_WITHOUT_SHELL_IMPORT
    // A volatile store keeps the reference, and with it the import, in the image.
    static decltype(&SHFileOperationW) volatile shell_import;
    shell_import = &SHFileOperationW;
#endif
}
